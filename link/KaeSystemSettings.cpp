#include "KaeSystemSettings.h"

#include "KaeRecordBytes.h"

#include <QDebug>

#include <cstring>
#include <limits>

using KaeRecordBytes::decodeRecord;
using KaeRecordBytes::encodeRecord;

namespace {

// Each list below is the record's layout, in wire order; see KaeRecordBytes::Decoder.

template<typename V>
void rkv8146Fields(V &v, rkv8146_par_config &c)
{
    c.config_boot = v.u32(c.config_boot, "config_boot");
    c.cscal = v.u8(c.cscal, "cscal");
    c.cal_num = v.u8(c.cal_num, "cal_num");
    c.ldd_mode = v.u8(c.ldd_mode, "ldd_mode");
    c.ldd_pw = v.u8(c.ldd_pw, "ldd_pw");
    c.ldd_drv = v.u8(c.ldd_drv, "ldd_drv");
    c.ldd_trim = v.u8(c.ldd_trim, "ldd_trim");
    c.laser_cyc_act = v.u16(c.laser_cyc_act, "laser_cyc_act");
    c.sa_sub_fix0 = v.u8(c.sa_sub_fix0, "sa_sub_fix0");
    c.sa_sub_fix1 = v.u8(c.sa_sub_fix1, "sa_sub_fix1");
    c.sa_sub_fix_range = v.u16(c.sa_sub_fix_range, "sa_sub_fix_range");
    c.sa_sub_avg_num = v.u8(c.sa_sub_avg_num, "sa_sub_avg_num");
    c.cop_sa_range = v.u16(c.cop_sa_range, "cop_sa_range");
    c.sa_sub_scale = v.u8(c.sa_sub_scale, "sa_sub_scale");
    c.sa_fpt_range = v.u8(c.sa_fpt_range, "sa_fpt_range");
    c.sa_bgf_range = v.u8(c.sa_bgf_range, "sa_bgf_range");
    c.tdc_sub_fix = v.u8(c.tdc_sub_fix, "tdc_sub_fix");
    c.va_fix_scale = v.u8(c.va_fix_scale, "va_fix_scale");
    c.tdc_en = v.u16(c.tdc_en, "tdc_en");
    c.va_scale = v.u8(c.va_scale, "va_scale");
    c.stop_gate_mode = v.u8(c.stop_gate_mode, "stop_gate_mode");
    c.stop_gate = v.u8(c.stop_gate, "stop_gate");
    c.stop_gate_max = v.u8(c.stop_gate_max, "stop_gate_max");
    c.laser_rand_period = v.u8(c.laser_rand_period, "laser_rand_period");
    c.zone_sel = v.u8(c.zone_sel, "zone_sel");
    c.cop_csum_min = v.u16(c.cop_csum_min, "cop_csum_min");
    c.cop_sp_peak_min = v.u16(c.cop_sp_peak_min, "cop_sp_peak_min");
    c.va_mod_range = v.u16(c.va_mod_range, "va_mod_range");
    c.spad_vol_integer = v.u8(c.spad_vol_integer, "spad_vol_integer");
    c.spad_vol_fraction = v.u16(c.spad_vol_fraction, "spad_vol_fraction");
    c.fps = v.u32(c.fps, "fps");
    c.fre = v.u32(c.fre, "fre");
    c.spad_set.spad_mode = v.u8(c.spad_set.spad_mode, "spad_set.spad_mode");
    for (int i = 0; i < 10; ++i)
        c.spad_set.spad_uint_deal[i] = v.u16(c.spad_set.spad_uint_deal[i], "spad_set.spad_uint_deal", i);
}

// The first 57 bytes, shared by the RKX8173 and RKX8186 records.
template<typename V, typename T>
void rkx8173Fields(V &v, T &c)
{
    c.cscal = v.u8(c.cscal, "cscal");
    c.zoom_cscal_deno = v.f32(c.zoom_cscal_deno, "zoom_cscal_deno");
    c.cal_num = v.u8(c.cal_num, "cal_num");
    c.ldd_mode = v.u8(c.ldd_mode, "ldd_mode");
    c.ldd_pw = v.u8(c.ldd_pw, "ldd_pw");
    c.ldd_drv = v.u8(c.ldd_drv, "ldd_drv");
    c.ldd_trim = v.u8(c.ldd_trim, "ldd_trim");
    c.laser_cyc_act = v.u8(c.laser_cyc_act, "laser_cyc_act");
    c.sa_sub_fix = v.u8(c.sa_sub_fix, "sa_sub_fix");
    c.sa_sub_scale = v.u8(c.sa_sub_scale, "sa_sub_scale");
    c.sa_fpt_range = v.u8(c.sa_fpt_range, "sa_fpt_range");
    c.sa_bgf_range = v.u8(c.sa_bgf_range, "sa_bgf_range");
    c.tdc_sub_fix = v.u8(c.tdc_sub_fix, "tdc_sub_fix");
    c.va_fix_scale = v.u8(c.va_fix_scale, "va_fix_scale");
    c.tdc_en = v.u8(c.tdc_en, "tdc_en");
    c.va_scale = v.u8(c.va_scale, "va_scale");
    c.stop_gate_mode = v.u8(c.stop_gate_mode, "stop_gate_mode");
    c.stop_gate = v.u8(c.stop_gate, "stop_gate");
    c.stop_gate_max = v.u8(c.stop_gate_max, "stop_gate_max");
    c.laser_rand_period = v.u8(c.laser_rand_period, "laser_rand_period");
    c.zone_sel = v.u8(c.zone_sel, "zone_sel");
    c.cop_csum_min = v.u16(c.cop_csum_min, "cop_csum_min");
    c.cop_sp_peak_min = v.u16(c.cop_sp_peak_min, "cop_sp_peak_min");
    c.va_mod_range = v.u16(c.va_mod_range, "va_mod_range");
    c.cop_sa_range = v.u16(c.cop_sa_range, "cop_sa_range");
    c.fps = v.u32(c.fps, "fps");
    c.fre = v.u32(c.fre, "fre");
    c.spad_set.spad_mode = v.u8(c.spad_set.spad_mode, "spad_set.spad_mode");
    for (int i = 0; i < 8; ++i)
        c.spad_set.spad_uint_deal[i] = v.u16(c.spad_set.spad_uint_deal[i], "spad_set.spad_uint_deal", i);
}

template<typename V>
void rkx8186Fields(V &v, rkx8186_par_config &c)
{
    rkx8173Fields(v, c);
    for (int i = 0; i < rkx8186_par_config::FitCount; ++i) {
        rkx8186_fit_elem &e = c.rkx8186_fit_par[i];
        e.start = v.u16(e.start, "rkx8186_fit_par.start", i);
        e.end = v.u16(e.end, "rkx8186_fit_par.end", i);
        e.k = v.f32(e.k, "rkx8186_fit_par.K", i);
        e.b = v.f32(e.b, "rkx8186_fit_par.B", i);
    }
    c.vol_ref_offset = v.u16(c.vol_ref_offset, "vol_ref_offset");
}


// Visits a field list to list the fields with their names.
class FieldLister
{
public:
    quint8 u8(quint8 v, const char *n, int i = -1) { return add(v, n, i, KaeSettingField::U8); }
    quint16 u16(quint16 v, const char *n, int i = -1) { return add(v, n, i, KaeSettingField::U16); }
    quint32 u32(quint32 v, const char *n, int i = -1) { return add(v, n, i, KaeSettingField::U32); }
    float f32(float v, const char *n, int i = -1) { return add(v, n, i, KaeSettingField::F32); }

    QVector<KaeSettingField> fields;

private:
    template<typename T>
    T add(T v, const char *name, int index, KaeSettingField::Type type)
    {
        fields.append({name, index, type, double(v)});
        return v;
    }
};

// Visits a field list to change the one field of that name and index.
class FieldSetter
{
public:
    FieldSetter(const char *name, int index, double value) : m_name(name), m_index(index), m_value(value) {}

    quint8 u8(quint8 v, const char *n, int i = -1) { return set(v, n, i); }
    quint16 u16(quint16 v, const char *n, int i = -1) { return set(v, n, i); }
    quint32 u32(quint32 v, const char *n, int i = -1) { return set(v, n, i); }
    float f32(float v, const char *n, int i = -1) { return matches(n, i) ? float(m_value) : v; }

    bool found = false;

private:
    bool matches(const char *name, int index)
    {
        const bool match = index == m_index && std::strcmp(name, m_name) == 0;
        found = found || match;
        return match;
    }
    template<typename T>
    T set(T v, const char *name, int index)
    {
        if (!matches(name, index))
            return v;
        return T(qBound(0.0, m_value, double(std::numeric_limits<T>::max())));
    }

    const char *m_name;
    int m_index;
    double m_value;
};

template<typename T, typename Fields>
QVector<KaeSettingField> listFields(const T &record, Fields fields)
{
    FieldLister lister;
    T copy = record;
    fields(lister, copy);
    return lister.fields;
}

template<typename T, typename Fields>
bool setOneField(T &record, const char *name, int index, double value, Fields fields)
{
    FieldSetter setter(name, index, value);
    fields(setter, record);
    return setter.found;
}

// Dump lines: the field, its number format, and the blank some lines carry before the line end.
enum class Format { Dec, Hex4, G };

struct DumpLine
{
    const char *name;
    int index;
    Format format;
    bool blankAtEnd;
};

double valueOf(const QVector<KaeSettingField> &fields, const char *name, int index)
{
    for (const KaeSettingField &f : fields) {
        if (f.index == index && std::strcmp(f.name, name) == 0)
            return f.value;
    }
    return 0;
}

QString numberText(double v, Format format)
{
    switch (format) {
    case Format::Hex4: return QStringLiteral("0x%1").arg(quint32(v), 4, 16, QLatin1Char('0'));
    case Format::G: return QString::asprintf("%g", v);
    default: return QString::number(quint64(v));
    }
}

QString dumpLine(const QVector<KaeSettingField> &fields, const DumpLine &line)
{
    QString label = QLatin1String(line.name);
    if (line.index >= 0)
        label += QStringLiteral("[%1]").arg(line.index);
    label = label.size() < 19 ? label.leftJustified(19) : label + QLatin1Char(' ');
    return QStringLiteral("   .%1= %2;%3\r\n")
        .arg(label, numberText(valueOf(fields, line.name, line.index), line.format),
             line.blankAtEnd ? QStringLiteral(" ") : QString());
}

QString unitWordLines(const QVector<KaeSettingField> &fields, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += dumpLine(fields, {"spad_set.spad_uint_deal", i, Format::Dec, false});
    return text;
}

// The RKX8173 lines up to fre; cop_sa_range comes before va_mod_range.
QString rkx8173HeadLines(const QVector<KaeSettingField> &fields)
{
    static const DumpLine lines[] = {
        {"cscal", -1, Format::Dec, true}, {"zoom_cscal_deno", -1, Format::G, true},
        {"cal_num", -1, Format::Dec, false}, {"ldd_mode", -1, Format::Dec, false},
        {"ldd_pw", -1, Format::Dec, false}, {"ldd_drv", -1, Format::Dec, false},
        {"ldd_trim", -1, Format::Dec, false}, {"laser_cyc_act", -1, Format::Dec, false},
        {"sa_sub_fix", -1, Format::Dec, false}, {"sa_sub_scale", -1, Format::Dec, false},
        {"sa_fpt_range", -1, Format::Dec, false}, {"sa_bgf_range", -1, Format::Dec, false},
        {"tdc_sub_fix", -1, Format::Dec, false}, {"va_fix_scale", -1, Format::Dec, false},
        {"tdc_en", -1, Format::Dec, false}, {"va_scale", -1, Format::Dec, false},
        {"stop_gate_mode", -1, Format::Dec, false}, {"stop_gate", -1, Format::Dec, false},
        {"stop_gate_max", -1, Format::Dec, false}, {"laser_rand_period", -1, Format::Dec, false},
        {"zone_sel", -1, Format::Dec, false}, {"cop_csum_min", -1, Format::Dec, false},
        {"cop_sp_peak_min", -1, Format::Dec, false}, {"cop_sa_range", -1, Format::Dec, false},
        {"va_mod_range", -1, Format::Dec, false}, {"fps", -1, Format::Dec, false},
        {"fre", -1, Format::Dec, false},
    };
    QString text;
    for (const DumpLine &line : lines)
        text += dumpLine(fields, line);
    return text;
}

void writeDump(const QString &text)
{
    qDebug().noquote() << text;
}
} // namespace

bool rkv8146_par_config::fromBytes(const QByteArray &bytes, rkv8146_par_config *out)
{
    return decodeRecord(bytes, out, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

QByteArray rkv8146_par_config::toBytes() const
{
    return encodeRecord(*this, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

bool rkx8173_par_config::fromBytes(const QByteArray &bytes, rkx8173_par_config *out)
{
    return decodeRecord(bytes, out, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

QByteArray rkx8173_par_config::toBytes() const
{
    return encodeRecord(*this, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

bool rkx8186_par_config::fromBytes(const QByteArray &bytes, rkx8186_par_config *out)
{
    return decodeRecord(bytes, out, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

QByteArray rkx8186_par_config::toBytes() const
{
    return encodeRecord(*this, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

QVector<KaeSettingField> rkv8146_par_config::fields() const
{
    return listFields(*this, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

bool rkv8146_par_config::setField(const char *name, int index, double value)
{
    return setOneField(*this, name, index, value, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

QVector<KaeSettingField> rkx8173_par_config::fields() const
{
    return listFields(*this, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

bool rkx8173_par_config::setField(const char *name, int index, double value)
{
    return setOneField(*this, name, index, value, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

QVector<KaeSettingField> rkx8186_par_config::fields() const
{
    return listFields(*this, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

bool rkx8186_par_config::setField(const char *name, int index, double value)
{
    return setOneField(*this, name, index, value, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

// cop_sa_range is listed after cop_sp_peak_min, not at its place in the record.
void rkv8146_par_config::dumpRkv8146SystemSetting() const
{
    static const DumpLine lines[] = {
        {"config_boot", -1, Format::Dec, false}, {"cscal", -1, Format::Dec, true},
        {"cal_num", -1, Format::Dec, false}, {"ldd_mode", -1, Format::Dec, false},
        {"ldd_pw", -1, Format::Dec, false}, {"ldd_drv", -1, Format::Dec, false},
        {"ldd_trim", -1, Format::Dec, false}, {"laser_cyc_act", -1, Format::Dec, false},
        {"sa_sub_fix0", -1, Format::Dec, false}, {"sa_sub_fix1", -1, Format::Dec, false},
        {"sa_sub_fix_range", -1, Format::Dec, false}, {"sa_sub_avg_num", -1, Format::Dec, false},
        {"sa_sub_scale", -1, Format::Dec, false}, {"sa_fpt_range", -1, Format::Dec, false},
        {"sa_bgf_range", -1, Format::Dec, false}, {"tdc_sub_fix", -1, Format::Dec, false},
        {"va_fix_scale", -1, Format::Dec, false}, {"tdc_en", -1, Format::Hex4, false},
        {"va_scale", -1, Format::Dec, false}, {"stop_gate_mode", -1, Format::Dec, false},
        {"stop_gate", -1, Format::Dec, false}, {"stop_gate_max", -1, Format::Dec, false},
        {"laser_rand_period", -1, Format::Dec, false}, {"zone_sel", -1, Format::Dec, false},
        {"cop_csum_min", -1, Format::Dec, false}, {"cop_sp_peak_min", -1, Format::Dec, false},
        {"cop_sa_range", -1, Format::Dec, false}, {"va_mod_range", -1, Format::Dec, false},
        {"spad_vol_integer", -1, Format::Dec, false}, {"spad_vol_fraction", -1, Format::Dec, false},
        {"fps", -1, Format::Dec, false}, {"fre", -1, Format::Dec, false},
        {"spad_set.spad_mode", -1, Format::Dec, false},
    };
    const QVector<KaeSettingField> all = fields();
    QString text = QStringLiteral("\r\n");
    for (const DumpLine &line : lines)
        text += dumpLine(all, line);
    writeDump(text + unitWordLines(all, 10));
}

void rkx8173_par_config::dumpRkx8173SystemSetting() const
{
    const QVector<KaeSettingField> all = fields();
    writeDump(QStringLiteral("\r\n") + rkx8173HeadLines(all)
              + dumpLine(all, {"spad_set.spad_mode", -1, Format::Dec, false}) + unitWordLines(all, 8));
}

void rkx8186_par_config::dumpRkx8186SystemSetting() const
{
    const QVector<KaeSettingField> all = fields();
    QString text = QStringLiteral("\r\n") + rkx8173HeadLines(all)
                   + dumpLine(all, {"vol_ref_offset", -1, Format::Dec, false})
                   + dumpLine(all, {"spad_set.spad_mode", -1, Format::Dec, false}) + unitWordLines(all, 8);
    for (int i = 0; i < FitCount; ++i) {
        text += QStringLiteral("   .rkx8186_fit_par[%1] = start: %2 end: %3 K: %4 B:%5 ;\r\n")
                    .arg(i)
                    .arg(numberText(valueOf(all, "rkx8186_fit_par.start", i), Format::Dec),
                         numberText(valueOf(all, "rkx8186_fit_par.end", i), Format::Dec),
                         numberText(valueOf(all, "rkx8186_fit_par.K", i), Format::G),
                         numberText(valueOf(all, "rkx8186_fit_par.B", i), Format::G));
    }
    writeDump(text);
}
