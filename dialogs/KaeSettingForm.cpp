/*
 * Parses numeric text strictly and builds a form of editors from KaeSettingRow descriptions,
 * moving values between them and a KaeSettingRecord. The constructor adds one label and one editor
 * per row, in row order. show() fills the editors from a record and remembers both the record's
 * bytes and the text of each editor. apply() converts only the editors whose text differs from
 * that baseline, restores the remembered bytes into the record and writes the changes over them.
 * Call show() before apply(): otherwise every row counts as changed and the record is not reset
 * first.
 */
#include "KaeSettingForm.h"

#include "KaeSettingRecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <cfloat>
#include <cmath>

namespace {

// Accepts ASCII digits, plus a to f in either case for base 16, so signs, blanks and any other
// characters are refused before conversion.
bool isDigitOf(QChar c, int base)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return true;
    if (base != 16)
        return false;
    const QChar l = c.toLower();
    return l >= QLatin1Char('a') && l <= QLatin1Char('f');
}

// Zero-padded lower-case hex with a 0x prefix; e.g. 3 with 2 digits gives 0x03, matching the
// tdc_en options. A value wider than digits is not cut.
QString hexText(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// 8- and 16-bit spins are QSpinBoxes over the field's whole range. 32-bit integers need a
// QDoubleSpinBox with no decimals because 0xFFFFFFFF exceeds int. Floats get six decimals over
// plus or minus FLT_MAX.
QWidget *makeEditor(const KaeSettingRow &row, QWidget *parent)
{
    QWidget *w = nullptr;
    switch (row.editor) {
    case KaeFieldEditor::Spin:
        if (row.width == KaeFieldWidth::U8 || row.width == KaeFieldWidth::U16) {
            auto *box = new QSpinBox(parent);
            box->setRange(0, int(kaeFieldMax(row.width)));
            w = box;
        } else {
            auto *box = new QDoubleSpinBox(parent);
            if (row.width == KaeFieldWidth::F32) {
                box->setDecimals(6);
                box->setRange(-double(FLT_MAX), double(FLT_MAX));
            } else {
                box->setDecimals(0);
                box->setRange(0, double(kaeFieldMax(row.width)));
            }
            w = box;
        }
        break;
    case KaeFieldEditor::Check:
        w = new QCheckBox(parent);
        break;
    case KaeFieldEditor::HexCombo: {
        auto *box = new QComboBox(parent);
        box->addItems(row.options);
        w = box;
        break;
    }
    case KaeFieldEditor::HexText:
    case KaeFieldEditor::DecText: {
        auto *edit = new QLineEdit(parent);
        edit->setMaxLength(16);
        w = edit;
        break;
    }
    }
    w->setObjectName(QLatin1String(row.editorName));
    return w;
}

// Label text for error messages, trimmed and without one trailing colon; e.g. "cal_num:" becomes
// "cal_num".
QString labelOf(const KaeSettingRow &row)
{
    QString name = QString::fromUtf8(row.labelText).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

} // namespace

// U32 and F32 both fall to the default; makeEditor ranges F32 spins by FLT_MAX instead.
quint32 kaeFieldMax(KaeFieldWidth width)
{
    switch (width) {
    case KaeFieldWidth::U8: return 0xFFu;
    case KaeFieldWidth::U16: return 0xFFFFu;
    default: return 0xFFFFFFFFu;
    }
}

// The ten-character cap admits every 32-bit decimal (4294967295) and hex value, and the result is
// then checked against max. E.g. "0x100" in base 16 with max 0xFF strips to "100", parses to 256
// and is refused.
std::optional<quint32> kaeParseUnsigned(const QString &text, int base, quint32 max)
{
    QString t = text.trimmed();
    // The prefix is stripped only in base 16; "0x" alone leaves an empty string and is refused.
    if (base == 16 && (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))))
        t.remove(0, 2);
    if (t.isEmpty() || t.size() > 10)
        return std::nullopt;
    for (const QChar c : t) {
        if (!isDigitOf(c, base))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, base);
    if (!ok || v > max)
        return std::nullopt;
    return quint32(v);
}

// The magnitude may reach 0x80000000 so "-2147483648" passes, but that magnitude is refused
// without the minus. Negating in qint64 keeps the minimum from overflowing before the cast. "+5"
// and "--5" both fail the digit check.
std::optional<int> kaeParseInt(const QString &text)
{
    const QString t = text.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    const auto magnitude = kaeParseUnsigned(negative ? t.mid(1) : t, 10, 0x80000000u);
    if (!magnitude || (!negative && *magnitude > 0x7FFFFFFFu))
        return std::nullopt;
    return negative ? int(-qint64(*magnitude)) : int(*magnitude);
}

std::optional<float> kaeParseFloat(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX))
        return std::nullopt;
    return float(v);
}

// Labels and editors are parented to parent; m_editors keeps the index of m_rows, which editor(),
// show() and apply() rely on.
KaeSettingForm::KaeSettingForm(QFormLayout *layout, QWidget *parent, const QVector<KaeSettingRow> &rows)
    : m_rows(rows)
{
    for (const KaeSettingRow &row : m_rows) {
        auto *label = new QLabel(QString::fromUtf8(row.labelText), parent);
        label->setObjectName(QLatin1String(row.labelName));
        QWidget *editor = makeEditor(row, parent);
        layout->addRow(label, editor);
        m_editors.append(editor);
    }
}

// Linear search with qstrcmp: the first matching row wins, and an unknown field gives nullptr.
QWidget *KaeSettingForm::editor(const char *field) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (qstrcmp(m_rows.at(i).field, field) == 0)
            return m_editors.at(i);
    }
    return nullptr;
}

// Spin boxes are compared by their displayed text and check boxes as 1 or 0; any other widget
// gives an empty string.
QString KaeSettingForm::state(const QWidget *editor)
{
    if (auto *box = qobject_cast<const QAbstractSpinBox *>(editor))
        return box->text();
    if (auto *box = qobject_cast<const QCheckBox *>(editor))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto *box = qobject_cast<const QComboBox *>(editor))
        return box->currentText();
    if (auto *edit = qobject_cast<const QLineEdit *>(editor))
        return edit->text();
    return QString();
}

void KaeSettingForm::show(const KaeSettingRecord &record)
{
    // The baseline starts afresh, so states from an earlier show() cannot make fields look
    // unchanged.
    m_shown.clear();
    m_shownBytes = record.toBytes();
    for (int i = 0; i < m_rows.size(); ++i) {
        const KaeSettingRow &row = m_rows.at(i);
        QWidget *w = m_editors.at(i);
        double v = 0;
        // v starts at 0, which the editor shows if value leaves it untouched.
        record.value(row.field, &v);
        switch (row.editor) {
        case KaeFieldEditor::Spin:
            // A non-finite float is not put into the double spin box, which keeps what it showed
            // before.
            if (auto *box = qobject_cast<QSpinBox *>(w))
                box->setValue(int(v));
            else if (std::isfinite(v))
                static_cast<QDoubleSpinBox *>(w)->setValue(v);
            break;
        case KaeFieldEditor::Check:
            // Checked only for exactly checkedValue: with checkedValue 1 a stored 2 shows
            // unchecked, yet goes back as 2 unless the box is clicked.
            static_cast<QCheckBox *>(w)->setChecked(quint32(v) == row.checkedValue);
            break;
        case KaeFieldEditor::HexCombo: {
            auto *box = static_cast<QComboBox *>(w);
            // E.g. a tdc_en of 0x05 is not an option, so it is appended and selected and stays
            // selectable.
            const QString text = hexText(quint32(v), 2);
            if (box->findText(text) < 0)
                box->addItem(text);  // the module's own value stays selectable
            box->setCurrentText(text);
            break;
        }
        case KaeFieldEditor::HexText:
            static_cast<QLineEdit *>(w)->setText(hexText(quint32(v), 4));
            break;
        case KaeFieldEditor::DecText:
            static_cast<QLineEdit *>(w)->setText(QString::number(quint32(v)));
            break;
        }
        // The state is read after the value is set, so it includes any formatting the editor
        // applied.
        m_shown.append(state(w));
    }
}

bool KaeSettingForm::apply(KaeSettingRecord &record, QString *error) const
{
    // Changes are gathered first and written only after every row has parsed, so one bad entry
    // leaves record untouched.
    QVector<QPair<const char *, double>> changes;
    for (int i = 0; i < m_rows.size(); ++i) {
        const KaeSettingRow &row = m_rows.at(i);
        const QWidget *w = m_editors.at(i);
        if (i < m_shown.size() && state(w) == m_shown.at(i))
            continue;
        double v = 0;
        switch (row.editor) {
        case KaeFieldEditor::Spin:
            if (auto *box = qobject_cast<const QSpinBox *>(w))
                v = box->value();
            else
                v = static_cast<const QDoubleSpinBox *>(w)->value();
            break;
        case KaeFieldEditor::Check:
            // Checked writes checkedValue and unchecked writes 0, whatever the record held before.
            v = static_cast<const QCheckBox *>(w)->isChecked() ? row.checkedValue : 0;
            break;
        case KaeFieldEditor::HexCombo:
        case KaeFieldEditor::HexText:
        case KaeFieldEditor::DecText: {
            const QString text = row.editor == KaeFieldEditor::HexCombo
                ? static_cast<const QComboBox *>(w)->currentText()
                : static_cast<const QLineEdit *>(w)->text();
            // HexCombo and HexText parse in base 16 and DecText in base 10, bounded by the field
            // width; e.g. "0x1ff" in an 8-bit HexText row exceeds 0xFF and fails.
            const auto parsed = kaeParseUnsigned(text, row.editor == KaeFieldEditor::DecText ? 10 : 16,
                                                 kaeFieldMax(row.width));
            if (!parsed) {
                if (error)
                    *error = QStringLiteral("%1 输入有误：%2").arg(labelOf(row), text);
                return false;
            }
            v = *parsed;
            break;
        }
        }
        changes.append({row.field, v});
    }
    // Loading the shown bytes drops whatever an earlier refused apply wrote, and only the changed
    // fields are written over them.
    if (!m_shownBytes.isEmpty())
        record.load(m_shownBytes);
    for (const auto &c : changes)
        record.setValue(c.first, c.second);
    return true;
}
