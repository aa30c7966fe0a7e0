/*
 * Holds one module's settings record together with the widgets that show it: the form, the mode
 * box and the SPAD unit grid. load fetches the record and fills the widgets from it. collect
 * writes the edited values back into the record and must come after a successful load.
 */
#include "KaeSystemSettingEditor.h"

#include "KaeSettingExchange.h"
#include "KaeSettingRecord.h"

#include <QCheckBox>

KaeSystemSettingEditor::KaeSystemSettingEditor(std::unique_ptr<KaeSettingRecord> record,
                                               const QVector<KaeSettingRow> &rows, const Widgets &widgets,
                                               int gridRows, int gridColumns, KaeSpadUnitGrid::LabelFn label)
    : m_record(std::move(record))
    , m_widgets(widgets)
    , m_form(widgets.formLayout, widgets.formParent, rows)
    , m_grid(gridRows, gridColumns, std::move(label))
{
}

KaeSystemSettingEditor::~KaeSystemSettingEditor() = default;

bool KaeSystemSettingEditor::load(const QString &constructorSignature)
{
    // On a failed load, only the failure is marked. The form, the mode box and the grid are left
    // unfilled.
    m_loaded = KaeSettingExchange::load(*m_record, constructorSignature);
    if (!m_loaded) {
        KaeSettingExchange::markLoadFailed(m_widgets.loadStatus, m_widgets.buttons);
        return false;
    }
    m_form.show(*m_record);
    // The loaded mode is kept apart from the edited one so that modeClicked can restore it.
    m_loadedMode = m_spadMode = m_record->spadMode();
    m_widgets.modeBox->setChecked(m_loadedMode == 0);
    m_grid.build(m_widgets.gridHost, m_record->unitWords(), m_widgets.selectAll);
    return true;
}

void KaeSystemSettingEditor::modeClicked(bool checked)
{
    // Example: the loaded mode is 3, so the box starts unchecked. Checking it gives 0, and
    // unchecking it again gives 3 back instead of 1.
    m_spadMode = checked == (m_loadedMode == 0) ? m_loadedMode : checked ? 0 : 1;
}

bool KaeSystemSettingEditor::collect(QString *error)
{
    if (!m_form.apply(*m_record, error))
        return false;
    m_record->setSpadMode(m_spadMode);
    m_record->setUnitWords(m_grid.words());
    return true;
}
