/*
 * Adapts the three module records (rkx8173, rkx8186 and rkv8146 par_config) to KaeSettingRecord
 * with one template. Overloads chosen by record type supply each record's dump call and its get
 * and set commands. The template hands loading, byte conversion, named field access and the SPAD
 * set to the record itself, and each factory returns a new adapter holding its own record.
 */
#include "KaeSettingRecords.h"

#include "KaeCommands.h"

namespace {

void dumpOf(const rkx8173_par_config &r) { r.dumpRkx8173SystemSetting(); }
void dumpOf(const rkx8186_par_config &r) { r.dumpRkx8186SystemSetting(); }
void dumpOf(const rkv8146_par_config &r) { r.dumpRkv8146SystemSetting(); }

// The RKX8173 record uses the 8154 command classes. Each get command is given its record's Size.
KaeAbsCommand *getCommandOf(const rkx8173_par_config &) { return new Kae8154GetSystemSettingCommand(rkx8173_par_config::Size); }
KaeAbsCommand *setCommandOf(const rkx8173_par_config &r) { return new Kae8154SetSystemSettingCommand(&r); }
KaeAbsCommand *getCommandOf(const rkx8186_par_config &) { return new Kae8186GetSystemSettingCommand(rkx8186_par_config::Size); }
KaeAbsCommand *setCommandOf(const rkx8186_par_config &r) { return new Kae8186SetSystemSettingCommand(&r); }
KaeAbsCommand *getCommandOf(const rkv8146_par_config &) { return new Kae8146GetSystemSettingCommand(rkv8146_par_config::Size); }
// Builds the RKV8146 set command from a local copy, where the other two set commands get the
// record's address.
KaeAbsCommand *setCommandOf(const rkv8146_par_config &r)
{
    rkv8146_par_config copy = r;
    return new Kae8146SetSystemSettingCommand(copy);
}

template<typename Rec>
class RecordOf : public KaeSettingRecord
{
public:
    bool load(const QByteArray &reply) override { return Rec::fromBytes(reply, &m_rec); }
    QByteArray toBytes() const override { return m_rec.toBytes(); }
    bool value(const char *field, double *out) const override { return m_rec.field(field, -1, out); }
    bool setValue(const char *field, double v) override { return m_rec.setField(field, -1, v); }
    // All three records name their SPAD set alike.
    int spadMode() const override { return m_rec.spad_set.spad_mode; }
    // Clamped before narrowing, e.g. 300 is stored as 255 and -1 as 0.
    void setSpadMode(int mode) override { m_rec.spad_set.spad_mode = quint8(qBound(0, mode, 255)); }
    // Returns every spad_uint_deal entry, each cast to quint16.
    QVector<quint16> unitWords() const override
    {
        QVector<quint16> words;
        for (int i = 0; i < UnitWordCount; ++i)
            words.append(quint16(m_rec.spad_set.spad_uint_deal[i]));
        return words;
    }
    // At most UnitWordCount words are written: extra words are ignored, and missing ones leave the
    // remaining entries as they were.
    void setUnitWords(const QVector<quint16> &words) override
    {
        for (int i = 0; i < qMin(int(words.size()), UnitWordCount); ++i)
            m_rec.spad_set.spad_uint_deal[i] = words.at(i);
    }
    // Each call allocates a new command object.
    KaeAbsCommand *getCommand() const override { return getCommandOf(m_rec); }
    KaeAbsCommand *setCommand() const override { return setCommandOf(m_rec); }
    void dump() const override { dumpOf(m_rec); }

private:
    // The array's size in bytes divided by sizeof(quint16).
    static constexpr int UnitWordCount = int(sizeof(Rec::spad_set.spad_uint_deal) / sizeof(quint16));

    Rec m_rec;
};

} // namespace

std::unique_ptr<KaeSettingRecord> kaeMakeRkx8173Record() { return std::make_unique<RecordOf<rkx8173_par_config>>(); }
std::unique_ptr<KaeSettingRecord> kaeMakeRkx8186Record() { return std::make_unique<RecordOf<rkx8186_par_config>>(); }
std::unique_ptr<KaeSettingRecord> kaeMakeRkv8146Record() { return std::make_unique<RecordOf<rkv8146_par_config>>(); }
