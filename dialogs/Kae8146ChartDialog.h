#pragma once

#include <QDialog>
#include <QVector>

namespace Ui {
class Kae8146ChartDialog;
}

// Shows the summed zone histogram of the RKV8146 Zq stream. Lives beside the main window
// (which owns it); closing it only hides it, and sums keep being drawn while hidden.
// Kept with the charts rather than the other dialogs because its form holds a chart widget.
class Kae8146ChartDialog : public QDialog
{
    Q_OBJECT
public:
    explicit Kae8146ChartDialog(QWidget *parent = nullptr);
    ~Kae8146ChartDialog() override;

private slots:
    void slotGetSumHistData(QVector<double> data);

private:
    void initConnection();

    Ui::Kae8146ChartDialog *ui;
};
