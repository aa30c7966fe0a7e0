#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QFormLayout;
class QWidget;
class KaeSettingRecord;

// Width of a record field; an editor's range is the field's whole range.
enum class KaeFieldWidth { U8, U16, U32, F32 };

enum class KaeFieldEditor {
    Spin,      // spin box (a double spin box for 32-bit and float fields)
    Check,     // check box: checked is the row's checkedValue, unchecked 0
    HexCombo,  // combo box of the row's hex options
    HexText,   // line edit, hexadecimal with an optional 0x
    DecText    // line edit, decimal
};

// One row of a settings form: the record field, its width and editor, and the form's
// object names and label text.
struct KaeSettingRow {
    const char *field;
    KaeFieldWidth width;
    KaeFieldEditor editor;
    const char *labelName;
    const char *labelText;
    const char *editorName;
    quint32 checkedValue = 1;  // Check
    QStringList options = {};  // HexCombo
};

// Unsigned text of at most max: decimal, or hexadecimal with an optional 0x prefix.
// Anything else (signs, blanks inside, other characters, a larger value) is no number.
std::optional<quint32> kaeParseUnsigned(const QString &text, int base, quint32 max);
// Signed decimal text (for zones and counts); nullopt when it is not one.
std::optional<int> kaeParseInt(const QString &text);
// A finite float; nullopt for other text, infinities, NaN and values beyond float.
std::optional<float> kaeParseFloat(const QString &text);

quint32 kaeFieldMax(KaeFieldWidth width);

// Builds the editors of a record's rows into a form layout and moves values between them and
// the record. A field whose editor the user has not changed since show() keeps the record's
// loaded value, so a value an editor cannot show (a float with more decimals, a tdc_en outside
// the options) goes back as it came. Each apply() starts again from the record as shown, so the
// edits of an attempt the module refused never outlive what the editors show.
class KaeSettingForm
{
public:
    KaeSettingForm(QFormLayout *layout, QWidget *parent, const QVector<KaeSettingRow> &rows);

    void show(const KaeSettingRecord &record);
    // Makes record the one shown with the changed fields written in. False, with a text for the
    // user, when an edited text is no number of its field's width; the record is then left unchanged.
    bool apply(KaeSettingRecord &record, QString *error) const;

    QWidget *editor(const char *field) const;

private:
    static QString state(const QWidget *editor);

    QVector<KaeSettingRow> m_rows;
    QVector<QWidget *> m_editors;
    QStringList m_shown;  // editor states right after show(); empty before
    QByteArray m_shownBytes;  // the record show() was given
};
