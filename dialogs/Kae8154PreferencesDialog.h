#pragma once

#include <QDialog>

#include <optional>

namespace Ui {
class Kae8154PreferencesDialog;
}

class QLineEdit;
class QWidget;

// Laser frequency and frame rate of an RKX8154 chip, from laser_cycles and laser_cnts_perfrm;
// the hidden rows set the TDC trim, sub-fix and calibration count. A value that could not be
// read leaves its row empty, saying so; a value the register cannot hold is refused, never cut.
// What the user typed stays after a failed Set.
class Kae8154PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit Kae8154PreferencesDialog(QWidget *parent = nullptr);
    ~Kae8154PreferencesDialog() override;

    static constexpr int ClockHz = 100000000;
    static constexpr int MinLaserFreq = 1526;          // laser_cycles still fits 16 bits
    static constexpr int MaxFrameCount = 0x3FFFF;      // laser_cnts_perfrm is 18 bits

private slots:
    void slotSetTrimClicked();
    void slotSetTdcSubfixClicked();
    void slotSetCalNumClicked();
    void slotSetLaserFreqClicked();
    void slotSetFpsClicked();

private:
    void initUi();
    void initConnection();
    void loadParams();
    void clearTrim();
    void loadTdcSubfix();
    void loadCalNum();
    void loadLaserFreq();
    void loadFps();
    void showSetResult(bool success);
    void showParamError();

    // The decimal number typed, when it lies in [minimum, maximum]; "参数错误" otherwise.
    std::optional<int> takeNumber(const QString &text, int minimum, int maximum);
    std::optional<int> readField(const char *reg, const char *field);
    void markRowRead(QLineEdit *editor, bool read);

    Ui::Kae8154PreferencesDialog *ui;
};
