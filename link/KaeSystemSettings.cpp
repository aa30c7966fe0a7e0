/*
 * Gives three module setting records a wire form, a named-field view and a text dump, all from one
 * field-list function per record. Each list visits the fields in wire order through a visitor.
 * KaeRecordBytes' Decoder and Encoder turn that walk into fromBytes and toBytes. FieldLister,
 * FieldGetter and FieldSetter turn the same walk into name/index/value triples, into reading one
 * field by name and index, and into changing one field. The dumps build their lines apart from the
 * lists with dumpLine, in an order that differs from the wire order in places.
 */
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
    // The list covers 70 bytes in all, with no padding between fields and multi-byte fields
    // little-endian. The names given here are the ones fields(), field() and setField() use.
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
    // All 10 unit words share one name and are told apart by i, so
    // field("spad_set.spad_uint_deal", 3, &v) reads the fourth word. Scalar fields carry the
    // default index -1.
    for (int i = 0; i < 10; ++i)
        c.spad_set.spad_uint_deal[i] = v.u16(c.spad_set.spad_uint_deal[i], "spad_set.spad_uint_deal", i);
}

// The first 57 bytes, shared by the RKX8173 and RKX8186 records.
template<typename V, typename T>
void rkx8173Fields(V &v, T &c)
{
    // By the list: cscal 1, the float 4, the next 19 single bytes, four 16-bit words 8, fps and
    // fre 8, spad_mode 1 and eight words 16, which makes 57.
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
    // Because T is a template parameter, the same list walks the shared leading members of an
    // rkx8186_par_config. The record then goes on with FitCount groups of 12 bytes (two 16-bit
    // bounds, two floats) and a last 16-bit vol_ref_offset.
    rkx8173Fields(v, c);
    for (int i = 0; i < rkx8186_par_config::FitCount; ++i) {
        rkx8186_fit_elem &e = c.rkx8186_fit_par[i];
        e.start = v.u16(e.start, "rkx8186_fit_par.start", i);
        e.end = v.u16(e.end, "rkx8186_fit_par.end", i);
        // These names use upper-case K and B, and lookups compare with strcmp, so
        // "rkx8186_fit_par.k" matches nothing.
        e.k = v.f32(e.k, "rkx8186_fit_par.K", i);
        e.b = v.f32(e.b, "rkx8186_fit_par.B", i);
    }
    c.vol_ref_offset = v.u16(c.vol_ref_offset, "vol_ref_offset");
}


// Visits a field list to list the fields with their names.
class FieldLister
{
public:
    // Only u8, u16, u32 and f32 are needed, the kinds the three field lists call. Widening to
    // double keeps every u32 and float exact.
    quint8 u8(quint8 v, const char *n, int i = -1) { return add(v, n, i); }
    quint16 u16(quint16 v, const char *n, int i = -1) { return add(v, n, i); }
    quint32 u32(quint32 v, const char *n, int i = -1) { return add(v, n, i); }
    float f32(float v, const char *n, int i = -1) { return add(v, n, i); }

    QVector<KaeSettingField> fields;

private:
    template<typename T>
    T add(T v, const char *name, int index)
    {
        // Appends in visiting order, which is wire order; scalars come with index -1 and array
        // elements with their position.
        fields.append({name, index, double(v)});
        return v;
    }
};

// Visits a field list to find the one field of that name and index.
class FieldMatcher
{
public:
    FieldMatcher(const char *name, int index) : m_name(name), m_index(index) {}

    bool found = false;

protected:
    bool matches(const char *name, int index)
    {
        // A field with the right name but another index, such as -1 against an array element, does
        // not match.
        const bool match = index == m_index && std::strcmp(name, m_name) == 0;
        // found stays true once any field has matched, while the return value speaks only of the
        // field being visited.
        found = found || match;
        return match;
    }

private:
    const char *m_name;
    int m_index;
};

// Reads that field.
class FieldGetter : public FieldMatcher
{
public:
    using FieldMatcher::FieldMatcher;

    quint8 u8(quint8 v, const char *n, int i = -1) { return get(v, n, i); }
    quint16 u16(quint16 v, const char *n, int i = -1) { return get(v, n, i); }
    quint32 u32(quint32 v, const char *n, int i = -1) { return get(v, n, i); }
    float f32(float v, const char *n, int i = -1) { return get(v, n, i); }

    double value = 0;

private:
    template<typename T>
    T get(T v, const char *name, int index)
    {
        // The value is still returned unchanged, so the walk leaves the copy as it was.
        if (matches(name, index))
            value = double(v);
        return v;
    }
};

// Changes that field.
class FieldSetter : public FieldMatcher
{
public:
    FieldSetter(const char *name, int index, double value) : FieldMatcher(name, index), m_value(value) {}

    quint8 u8(quint8 v, const char *n, int i = -1) { return set(v, n, i); }
    quint16 u16(quint16 v, const char *n, int i = -1) { return set(v, n, i); }
    quint32 u32(quint32 v, const char *n, int i = -1) { return set(v, n, i); }
    // Float fields take the value narrowed to float only, without the clamping the integer fields
    // get.
    float f32(float v, const char *n, int i = -1) { return matches(n, i) ? float(m_value) : v; }

private:
    template<typename T>
    T set(T v, const char *name, int index)
    {
        if (!matches(name, index))
            return v;
        // Integer fields are clamped to 0..max of their type and then cut toward zero: for a u8,
        // 300 gives 255, -5 gives 0 and 12.7 gives 12.
        return T(qBound(0.0, m_value, double(std::numeric_limits<T>::max())));
    }

    double m_value;
};

template<typename T, typename Fields>
QVector<KaeSettingField> listFields(const T &record, Fields fields)
{
    FieldLister lister;
    // The field lists take the record by non-const reference, so a copy is walked and the const
    // record stays untouched.
    T copy = record;
    fields(lister, copy);
    return lister.fields;
}

template<typename T, typename Fields>
bool getOneField(const T &record, const char *name, int index, double *out, Fields fields)
{
    FieldGetter getter(name, index);
    T copy = record;
    fields(getter, copy);
    // *out is written only on a match, so the caller's value survives an unknown name or index.
    if (getter.found)
        *out = getter.value;
    return getter.found;
}

template<typename T, typename Fields>
bool setOneField(T &record, const char *name, int index, double value, Fields fields)
{
    FieldSetter setter(name, index, value);
    // The record itself is walked, but every unmatched field is assigned its own value back. Only
    // the matching field changes; with no match nothing changes and false comes back.
    fields(setter, record);
    return setter.found;
}

// Dump lines: the field's name and value, its number format, and the blank some lines
// carry before the line end.
enum class Format { Dec, Hex4, G };

// The defaults give a plain decimal line without the trailing blank, so most entries name only the
// field and its value.
struct DumpLine
{
    const char *name;
    double value;
    Format format = Format::Dec;
    bool blankAtEnd = false;
};

QString numberText(double v, Format format)
{
    switch (format) {
    // At least four lower-case hex digits, zero-padded: 18 gives 0x0012, and 0x12345 keeps all
    // five digits.
    case Format::Hex4: return QStringLiteral("0x%1").arg(quint32(v), 4, 16, QLatin1Char('0'));
    // %g keeps six significant digits and drops trailing zeros: 0.5 prints as 0.5 and 1234567 as
    // 1.23457e+06.
    case Format::G: return QString::asprintf("%g", v);
    // The value is converted to quint64, so any fraction is cut off.
    default: return QString::number(quint64(v));
    }
}

QString dumpLine(QString label, double value, Format format = Format::Dec, bool blankAtEnd = false)
{
    // Names under 19 characters are padded to 19 and longer ones get one space, so at least one
    // blank always stands before '='. For example, "cscal" becomes "   .cscal", then 14 spaces,
    // then "= 5;", then the optional blank and CRLF.
    label = label.size() < 19 ? label.leftJustified(19) : label + QLatin1Char(' ');
    return QStringLiteral("   .%1= %2;%3\r\n")
        .arg(label, numberText(value, format), blankAtEnd ? QStringLiteral(" ") : QString());
}

QString dumpLines(std::initializer_list<DumpLine> lines)
{
    QString text;
    // Lines come out in the order of the initializer list, not in the order of the record's
    // fields.
    for (const DumpLine &line : lines)
        text += dumpLine(QLatin1String(line.name), line.value, line.format, line.blankAtEnd);
    return text;
}

// The spad_mode line, then one line per unit word.
template<typename SpadSet>
QString spadSetLines(const SpadSet &s)
{
    QString text = dumpLine(QStringLiteral("spad_set.spad_mode"), s.spad_mode);
    // The count follows the declared size of the array, so one template writes every unit word of
    // each record.
    const int count = int(sizeof(s.spad_uint_deal) / sizeof(s.spad_uint_deal[0]));
    for (int i = 0; i < count; ++i)
        text += dumpLine(QStringLiteral("spad_set.spad_uint_deal[%1]").arg(i), s.spad_uint_deal[i]);
    return text;
}

// The RKX8173 lines up to fre, shared with RKX8186; cop_sa_range comes before va_mod_range.
template<typename T>
QString rkx8173HeadLines(const T &c)
{
    // cscal and zoom_cscal_deno get the blank before CRLF. The float prints with %g and every
    // other field as a whole decimal.
    return dumpLines({
        {"cscal", double(c.cscal), Format::Dec, true},
        {"zoom_cscal_deno", double(c.zoom_cscal_deno), Format::G, true},
        {"cal_num", double(c.cal_num)},
        {"ldd_mode", double(c.ldd_mode)},
        {"ldd_pw", double(c.ldd_pw)},
        {"ldd_drv", double(c.ldd_drv)},
        {"ldd_trim", double(c.ldd_trim)},
        {"laser_cyc_act", double(c.laser_cyc_act)},
        {"sa_sub_fix", double(c.sa_sub_fix)},
        {"sa_sub_scale", double(c.sa_sub_scale)},
        {"sa_fpt_range", double(c.sa_fpt_range)},
        {"sa_bgf_range", double(c.sa_bgf_range)},
        {"tdc_sub_fix", double(c.tdc_sub_fix)},
        {"va_fix_scale", double(c.va_fix_scale)},
        {"tdc_en", double(c.tdc_en)},
        {"va_scale", double(c.va_scale)},
        {"stop_gate_mode", double(c.stop_gate_mode)},
        {"stop_gate", double(c.stop_gate)},
        {"stop_gate_max", double(c.stop_gate_max)},
        {"laser_rand_period", double(c.laser_rand_period)},
        {"zone_sel", double(c.zone_sel)},
        {"cop_csum_min", double(c.cop_csum_min)},
        {"cop_sp_peak_min", double(c.cop_sp_peak_min)},
        {"cop_sa_range", double(c.cop_sa_range)},
        {"va_mod_range", double(c.va_mod_range)},
        {"fps", double(c.fps)},
        {"fre", double(c.fre)},
    });
}

void writeDump(const QString &text)
{
    // noquote passes the text through as it is, so the CRLFs split the dump into lines instead of
    // being escaped inside quotes.
    qDebug().noquote() << text;
}
} // namespace

bool rkv8146_par_config::fromBytes(const QByteArray &bytes, rkv8146_par_config *out)
{
    // The generic lambda hands the one field list to decodeRecord's Decoder. Fewer bytes than the
    // record's Size, or a null out, return false and leave *out as it was.
    return decodeRecord(bytes, out, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

QByteArray rkv8146_par_config::toBytes() const
{
    // The Encoder writes the fields in list order, giving the wire form that fromBytes reads back.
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
    // Decodes the shared 57 bytes, then the fit groups and vol_ref_offset, in one pass of the same
    // list.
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

bool rkv8146_par_config::field(const char *name, int index, double *out) const
{
    return getOneField(*this, name, index, out, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

bool rkv8146_par_config::setField(const char *name, int index, double value)
{
    // Changes at most the one named field; an unknown name or wrong index leaves the record as it
    // was and returns false.
    return setOneField(*this, name, index, value, [](auto &v, auto &c) { rkv8146Fields(v, c); });
}

QVector<KaeSettingField> rkx8173_par_config::fields() const
{
    return listFields(*this, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

bool rkx8173_par_config::field(const char *name, int index, double *out) const
{
    return getOneField(*this, name, index, out, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

bool rkx8173_par_config::setField(const char *name, int index, double value)
{
    return setOneField(*this, name, index, value, [](auto &v, auto &c) { rkx8173Fields(v, c); });
}

QVector<KaeSettingField> rkx8186_par_config::fields() const
{
    return listFields(*this, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

bool rkx8186_par_config::field(const char *name, int index, double *out) const
{
    return getOneField(*this, name, index, out, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

bool rkx8186_par_config::setField(const char *name, int index, double value)
{
    return setOneField(*this, name, index, value, [](auto &v, auto &c) { rkx8186Fields(v, c); });
}

// cop_sa_range is listed after cop_sp_peak_min, not at its place in the record.
void rkv8146_par_config::dumpRkv8146SystemSetting() const
{
    // config_boot starts the list, tdc_en is the only field shown in hex, and the unit words
    // follow fre.
    writeDump(QStringLiteral("\r\n")
              + dumpLines({
                  {"config_boot", double(config_boot)},
                  {"cscal", double(cscal), Format::Dec, true},
                  {"cal_num", double(cal_num)},
                  {"ldd_mode", double(ldd_mode)},
                  {"ldd_pw", double(ldd_pw)},
                  {"ldd_drv", double(ldd_drv)},
                  {"ldd_trim", double(ldd_trim)},
                  {"laser_cyc_act", double(laser_cyc_act)},
                  {"sa_sub_fix0", double(sa_sub_fix0)},
                  {"sa_sub_fix1", double(sa_sub_fix1)},
                  {"sa_sub_fix_range", double(sa_sub_fix_range)},
                  {"sa_sub_avg_num", double(sa_sub_avg_num)},
                  {"sa_sub_scale", double(sa_sub_scale)},
                  {"sa_fpt_range", double(sa_fpt_range)},
                  {"sa_bgf_range", double(sa_bgf_range)},
                  {"tdc_sub_fix", double(tdc_sub_fix)},
                  {"va_fix_scale", double(va_fix_scale)},
                  {"tdc_en", double(tdc_en), Format::Hex4, false},
                  {"va_scale", double(va_scale)},
                  {"stop_gate_mode", double(stop_gate_mode)},
                  {"stop_gate", double(stop_gate)},
                  {"stop_gate_max", double(stop_gate_max)},
                  {"laser_rand_period", double(laser_rand_period)},
                  {"zone_sel", double(zone_sel)},
                  {"cop_csum_min", double(cop_csum_min)},
                  {"cop_sp_peak_min", double(cop_sp_peak_min)},
                  {"cop_sa_range", double(cop_sa_range)},
                  {"va_mod_range", double(va_mod_range)},
                  {"spad_vol_integer", double(spad_vol_integer)},
                  {"spad_vol_fraction", double(spad_vol_fraction)},
                  {"fps", double(fps)},
                  {"fre", double(fre)},
              })
              + spadSetLines(spad_set));
}

void rkx8173_par_config::dumpRkx8173SystemSetting() const
{
    // The shared head lines and then the spad lines, with nothing else.
    writeDump(QStringLiteral("\r\n") + rkx8173HeadLines(*this) + spadSetLines(spad_set));
}

void rkx8186_par_config::dumpRkx8186SystemSetting() const
{
    // vol_ref_offset is shown between the shared lines and the spad lines, although the wire puts
    // it last, and the fit groups are printed after everything else.
    QString text = QStringLiteral("\r\n") + rkx8173HeadLines(*this) + dumpLine(QStringLiteral("vol_ref_offset"), vol_ref_offset)
                   + spadSetLines(spad_set);
    for (int i = 0; i < FitCount; ++i) {
        // Start and end print as whole numbers and K and B with %g, e.g. "   .rkx8186_fit_par[0] =
        // start: 10 end: 200 K: 1.5 B:-0.25 ;".
        const rkx8186_fit_elem e = rkx8186_fit_par[i];
        text += QStringLiteral("   .rkx8186_fit_par[%1] = start: %2 end: %3 K: %4 B:%5 ;\r\n")
                    .arg(i)
                    .arg(numberText(e.start, Format::Dec), numberText(e.end, Format::Dec),
                         numberText(e.k, Format::G), numberText(e.b, Format::G));
    }
    writeDump(text);
}
