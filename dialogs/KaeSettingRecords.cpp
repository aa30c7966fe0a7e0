#include "KaeSettingRecords.h"

#include "KaeCommands.h"

#include <cstring>

namespace {

// INTERIM field access by name, until the records' field list is shared.
#define KAE_COMMON_FIELDS(X)                                                                            \
    X(cscal) X(cal_num) X(ldd_mode) X(ldd_pw) X(ldd_drv) X(ldd_trim) X(laser_cyc_act) X(sa_sub_scale) \
    X(sa_fpt_range) X(sa_bgf_range) X(tdc_sub_fix) X(va_fix_scale) X(tdc_en) X(va_scale)              \
    X(stop_gate_mode) X(stop_gate) X(stop_gate_max) X(laser_rand_period) X(zone_sel) X(cop_csum_min)  \
    X(cop_sp_peak_min) X(va_mod_range) X(cop_sa_range) X(fps) X(fre)
#define KAE_RKX_FIELDS(X) KAE_COMMON_FIELDS(X) X(zoom_cscal_deno) X(sa_sub_fix)
#define KAE_RKX8186_FIELDS(X) KAE_RKX_FIELDS(X) X(vol_ref_offset)
#define KAE_RKV_FIELDS(X) KAE_COMMON_FIELDS(X) X(config_boot) X(sa_sub_fix0) X(sa_sub_fix1) \
    X(sa_sub_fix_range) X(sa_sub_avg_num) X(spad_vol_integer) X(spad_vol_fraction)

#define KAE_GET(f) if (std::strcmp(name, #f) == 0) { *out = double(r.f); return true; }
#define KAE_SET(f) if (std::strcmp(name, #f) == 0) { r.f = decltype(r.f)(v); return true; }

bool get(const rkx8173_par_config &r, const char *name, double *out) { KAE_RKX_FIELDS(KAE_GET) return false; }
bool set(rkx8173_par_config &r, const char *name, double v) { KAE_RKX_FIELDS(KAE_SET) return false; }
bool get(const rkx8186_par_config &r, const char *name, double *out) { KAE_RKX8186_FIELDS(KAE_GET) return false; }
bool set(rkx8186_par_config &r, const char *name, double v) { KAE_RKX8186_FIELDS(KAE_SET) return false; }
bool get(const rkv8146_par_config &r, const char *name, double *out) { KAE_RKV_FIELDS(KAE_GET) return false; }
bool set(rkv8146_par_config &r, const char *name, double v) { KAE_RKV_FIELDS(KAE_SET) return false; }

KaeAbsCommand *getCommandOf(const rkx8173_par_config &) { return new Kae8154GetSystemSettingCommand(rkx8173_par_config::Size); }
KaeAbsCommand *setCommandOf(const rkx8173_par_config &r) { return new Kae8154SetSystemSettingCommand(&r); }
KaeAbsCommand *getCommandOf(const rkx8186_par_config &) { return new Kae8186GetSystemSettingCommand(rkx8186_par_config::Size); }
KaeAbsCommand *setCommandOf(const rkx8186_par_config &r) { return new Kae8186SetSystemSettingCommand(&r); }
KaeAbsCommand *getCommandOf(const rkv8146_par_config &) { return new Kae8146GetSystemSettingCommand(rkv8146_par_config::Size); }
KaeAbsCommand *setCommandOf(const rkv8146_par_config &r)
{
    rkv8146_par_config copy = r;
    return new Kae8146SetSystemSettingCommand(copy);
}

template<typename Rec>
class RecordOf : public KaeSettingRecord
{
public:
    int size() const override { return Rec::Size; }
    bool load(const QByteArray &reply) override { return Rec::fromBytes(reply, &m_rec); }
    QByteArray toBytes() const override { return m_rec.toBytes(); }
    bool value(const char *field, double *out) const override { return get(m_rec, field, out); }
    bool setValue(const char *field, double v) override { return set(m_rec, field, v); }
    int spadMode() const override { return m_rec.spad_set.spad_mode; }
    void setSpadMode(int mode) override { m_rec.spad_set.spad_mode = quint8(mode); }
    QVector<quint16> unitWords() const override
    {
        QVector<quint16> words;
        for (int i = 0; i < UnitWords; ++i)
            words.append(m_rec.spad_set.spad_uint_deal[i]);
        return words;
    }
    void setUnitWords(const QVector<quint16> &words) override
    {
        for (int i = 0; i < UnitWords && i < words.size(); ++i)
            m_rec.spad_set.spad_uint_deal[i] = words.at(i);
    }
    KaeAbsCommand *getCommand() const override { return getCommandOf(m_rec); }
    KaeAbsCommand *setCommand() const override { return setCommandOf(m_rec); }
    void dump() const override {}

private:
    static constexpr int UnitWords = int(sizeof(Rec::spad_set.spad_uint_deal) / sizeof(quint16));
    Rec m_rec;
};

} // namespace

std::unique_ptr<KaeSettingRecord> kaeMakeRkx8173Record() { return std::make_unique<RecordOf<rkx8173_par_config>>(); }
std::unique_ptr<KaeSettingRecord> kaeMakeRkx8186Record() { return std::make_unique<RecordOf<rkx8186_par_config>>(); }
std::unique_ptr<KaeSettingRecord> kaeMakeRkv8146Record() { return std::make_unique<RecordOf<rkv8146_par_config>>(); }
