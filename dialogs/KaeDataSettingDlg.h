#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QTabWidget;

namespace Ui {
class DataSetting;
}

// Display frame rate, precision, value range and data saving per chart type, one tab for each
// chart the current product offers. OK checks every field first: a bad one is named and nothing
// is stored; otherwise the values go to the configuration and the hub applies them at once.
class KaeDataSettingDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KaeDataSettingDlg(QWidget *parent = nullptr);
    ~KaeDataSettingDlg() override;

private slots:
    void on_buttonBox_accepted();

private:
    struct NumberEdit {
        QLineEdit *edit = nullptr;
        bool integer = false;  // base-10 integer text only
        bool value(double *out) const;  // false unless the text is a finite number
    };
    struct RangeEdits {
        NumberEdit fps;
        NumberEdit max;
        NumberEdit min;
    };

    QWidget *addPage(const QString &chart);
    void addRow(QWidget *page, int row, const QString &label, QWidget *field);
    NumberEdit addNumber(QWidget *page, int row, const QString &label, const char *name, const QString &text,
                         bool integer);
    void addRange(QWidget *page, RangeEdits &edits, const char *prefix, const QString &fps, double max, double min);
    QComboBox *addSaveCombo(QWidget *page, int row, const char *name, const QStringList &items, int index);
    // True when fps, precision (when given) and range of a tab are good; otherwise names the
    // bad field to the user.
    bool checkTab(const QString &chart, const RangeEdits &edits, const NumberEdit *precision);
    bool complain(const QString &chart, const NumberEdit &field, const QString &text);

    Ui::DataSetting *ui;
    QTabWidget *m_tabs = nullptr;
    bool m_hasLine = false;
    bool m_hasHis = false;
    bool m_hasHeat = false;

    RangeEdits m_line;
    NumberEdit m_linePrecision;
    QComboBox *m_lineSaveCombo = nullptr;
    RangeEdits m_his;
    QComboBox *m_hisSaveCombo = nullptr;
    RangeEdits m_heat;
};
