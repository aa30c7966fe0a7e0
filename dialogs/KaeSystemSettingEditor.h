#pragma once

#include "KaeSettingForm.h"
#include "KaeSpadUnitGrid.h"

#include <QString>
#include <QVector>

#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QWidget;
class KaeSettingRecord;

// The system-setting part a settings dialog shares with the others: the module's record, its
// form, the SPAD unit grid and the "AndMode" box. Loads the record into the widgets and
// collects them back into it.
class KaeSystemSettingEditor
{
public:
    // The widgets of a settings form; every one of them is named alike in both forms.
    struct Widgets {
        QFormLayout *formLayout;
        QWidget *formParent;
        QWidget *gridHost;
        QCheckBox *modeBox;
        QCheckBox *selectAll;
        QLabel *loadStatus;
        QDialogButtonBox *buttons;
    };
    template<typename Form>
    static Widgets widgetsOf(Form *ui)
    {
        return {ui->formLayout, ui->groupBox_params, ui->widget_btns, ui->modeCheckBox,
                ui->selectAllCheckBox, ui->loadStatusLabel, ui->buttonBox};
    }

    KaeSystemSettingEditor(std::unique_ptr<KaeSettingRecord> record, const QVector<KaeSettingRow> &rows,
                           const Widgets &widgets, int gridRows, int gridColumns, KaeSpadUnitGrid::LabelFn label);
    ~KaeSystemSettingEditor();

    // Gets the record and shows it; after a failed get the dialog says so and cannot write.
    bool load(const QString &constructorSignature);
    bool isLoaded() const { return m_loaded; }

    // The "AndMode" box was clicked: checked is mode 0, unchecked 1, and the box back in its
    // loaded state is the loaded mode again.
    void modeClicked(bool checked);

    // Writes the form, the mode and the unit words into the record. False, with a text for the
    // user, when an edited text is no number of its field's width. Call only once loaded.
    bool collect(QString *error);

    const KaeSettingRecord &record() const { return *m_record; }
    KaeSettingForm &form() { return m_form; }
    KaeSpadUnitGrid &grid() { return m_grid; }

private:
    std::unique_ptr<KaeSettingRecord> m_record;
    Widgets m_widgets;
    KaeSettingForm m_form;
    KaeSpadUnitGrid m_grid;
    int m_loadedMode = 1;
    int m_spadMode = 1;
    bool m_loaded = false;
};
