#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <cstddef>

// System-setting records of the modules. The get and set system-setting commands carry
// them unchanged: packed, little-endian, no gaps. Member initialisers are the settings
// dialogs' initial values; stop_gate_mode and stop_gate are always loaded or edited
// before they are used.
// fromBytes fails (leaving *out untouched) on fewer than Size bytes and ignores extra bytes;
// toBytes always yields exactly Size bytes.
// Fields may be unaligned: read them by value, never bind a reference or pointer to one.

// One field of a record as its field list names it; the words of spad_set.spad_uint_deal
// and the members of rkx8186_fit_par ("rkx8186_fit_par.start", ".end", ".K", ".B") carry
// their index, plain fields -1. Values of every type travel as double (exact for them all).
struct KaeSettingField
{
    const char *name;
    int index;
    double value;
};

// Each record below offers, besides its bytes:
//   fields()   its fields in wire order;
//   field()    one field's value by name and index (false, *out untouched, for an unknown one);
//   setField() one field by name and index (false for an unknown one), the value cut to the
//              field's range;
//   dump...()  its C-initialiser-like text as one debug message.

#pragma pack(push, 1)

struct rkv8146_spad_set
{
    quint8 spad_mode = 1;                                     // 0: AndMode
    quint16 spad_uint_deal[10] = {0, 0, 0, 0, 0x0040, 0, 0, 0, 0, 0}; // bit j of word i: unit (i, j)
};

struct rkv8146_par_config
{
    static constexpr int Size = 70;
    // config_boot value that has the module keep the settings across power cycles; shared
    // with the module firmware.
    static constexpr quint32 PermanentSaveMarker = 0xA55A5AA5u;

    quint32 config_boot = 0;   // permanent-save marker
    quint8 cscal = 31;
    quint8 cal_num = 10;
    quint8 ldd_mode = 0;
    quint8 ldd_pw = 2;
    quint8 ldd_drv = 1;
    quint8 ldd_trim = 3;
    quint16 laser_cyc_act = 15;
    quint8 sa_sub_fix0 = 0;
    quint8 sa_sub_fix1 = 0;
    quint16 sa_sub_fix_range = 0;
    quint8 sa_sub_avg_num = 0;
    quint16 cop_sa_range = 1023;
    quint8 sa_sub_scale = 7;
    quint8 sa_fpt_range = 127;
    quint8 sa_bgf_range = 0;
    quint8 tdc_sub_fix = 2;
    quint8 va_fix_scale = 46;
    quint16 tdc_en = 1;
    quint8 va_scale = 10;
    quint8 stop_gate_mode = 0;
    quint8 stop_gate = 0;
    quint8 stop_gate_max = 17;
    quint8 laser_rand_period = 0;
    quint8 zone_sel = 0;
    quint16 cop_csum_min = 5;
    quint16 cop_sp_peak_min = 100;
    quint16 va_mod_range = 1023;
    quint8 spad_vol_integer = 28;
    quint16 spad_vol_fraction = 100; // millivolts
    quint32 fps = 30;
    quint32 fre = 5000000;
    rkv8146_spad_set spad_set;

    static bool fromBytes(const QByteArray &bytes, rkv8146_par_config *out);
    QByteArray toBytes() const;
    QVector<KaeSettingField> fields() const;
    bool field(const char *name, int index, double *out) const;
    bool setField(const char *name, int index, double value);
    void dumpRkv8146SystemSetting() const;
};

struct rkx8173_spad_set
{
    quint8 spad_mode = 1;                                     // 0: AndMode
    quint16 spad_uint_deal[8] = {0, 0, 0, 0, 0x0040, 0, 0, 0}; // bit j of word i: unit (i, j)
};

struct rkx8173_par_config
{
    static constexpr int Size = 57;

    quint8 cscal = 16;
    float zoom_cscal_deno = 1.0f;
    quint8 cal_num = 10;
    quint8 ldd_mode = 0;
    quint8 ldd_pw = 2;
    quint8 ldd_drv = 1;
    quint8 ldd_trim = 3;
    quint8 laser_cyc_act = 15;
    quint8 sa_sub_fix = 0;
    quint8 sa_sub_scale = 7;
    quint8 sa_fpt_range = 127;
    quint8 sa_bgf_range = 0;
    quint8 tdc_sub_fix = 2;
    quint8 va_fix_scale = 46;
    quint8 tdc_en = 1;
    quint8 va_scale = 0;
    quint8 stop_gate_mode = 0;
    quint8 stop_gate = 0;
    quint8 stop_gate_max = 17;
    quint8 laser_rand_period = 0;
    quint8 zone_sel = 0;
    quint16 cop_csum_min = 5;
    quint16 cop_sp_peak_min = 100;
    quint16 va_mod_range = 1023;
    quint16 cop_sa_range = 1023;
    quint32 fps = 30;
    quint32 fre = 5000000;
    rkx8173_spad_set spad_set;

    static bool fromBytes(const QByteArray &bytes, rkx8173_par_config *out);
    QByteArray toBytes() const;
    QVector<KaeSettingField> fields() const;
    bool field(const char *name, int index, double *out) const;
    bool setField(const char *name, int index, double value);
    void dumpRkx8173SystemSetting() const;
};

struct rkx8186_fit_elem
{
    quint16 start = 0;
    quint16 end = 0;
    float k = 0.0f;
    float b = 0.0f;
};

// The 57 bytes of rkx8173_par_config, then the fit table and the reference-voltage offset.
struct rkx8186_par_config
{
    static constexpr int Size = 179;
    static constexpr int FitCount = 10;

    quint8 cscal = 16;
    float zoom_cscal_deno = 1.0f;
    quint8 cal_num = 10;
    quint8 ldd_mode = 0;
    quint8 ldd_pw = 2;
    quint8 ldd_drv = 1;
    quint8 ldd_trim = 3;
    quint8 laser_cyc_act = 15;
    quint8 sa_sub_fix = 0;
    quint8 sa_sub_scale = 7;
    quint8 sa_fpt_range = 127;
    quint8 sa_bgf_range = 0;
    quint8 tdc_sub_fix = 2;
    quint8 va_fix_scale = 46;
    quint8 tdc_en = 1;
    quint8 va_scale = 0;
    quint8 stop_gate_mode = 0;
    quint8 stop_gate = 0;
    quint8 stop_gate_max = 17;
    quint8 laser_rand_period = 0;
    quint8 zone_sel = 0;
    quint16 cop_csum_min = 5;
    quint16 cop_sp_peak_min = 100;
    quint16 va_mod_range = 1023;
    quint16 cop_sa_range = 1023;
    quint32 fps = 30;
    quint32 fre = 5000000;
    rkx8173_spad_set spad_set;
    rkx8186_fit_elem rkx8186_fit_par[FitCount];
    quint16 vol_ref_offset = 460;

    static bool fromBytes(const QByteArray &bytes, rkx8186_par_config *out);
    QByteArray toBytes() const;
    QVector<KaeSettingField> fields() const;
    bool field(const char *name, int index, double *out) const;
    bool setField(const char *name, int index, double value);
    void dumpRkx8186SystemSetting() const;
};

#pragma pack(pop)

static_assert(sizeof(rkv8146_spad_set) == 21, "rkv8146 spad_set layout");
static_assert(sizeof(rkv8146_par_config) == 70, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, cscal) == 4, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, cal_num) == 5, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, ldd_trim) == 9, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, laser_cyc_act) == 10, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, sa_sub_fix_range) == 14, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, sa_sub_avg_num) == 16, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, cop_sa_range) == 17, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, sa_sub_scale) == 19, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, va_fix_scale) == 23, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, tdc_en) == 24, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, va_scale) == 26, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, stop_gate_mode) == 27, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, zone_sel) == 31, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, cop_csum_min) == 32, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, cop_sp_peak_min) == 34, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, va_mod_range) == 36, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, spad_vol_integer) == 38, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, spad_vol_fraction) == 39, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, fps) == 41, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, fre) == 45, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, spad_set) == 49, "rkv8146_par_config layout");
static_assert(offsetof(rkv8146_par_config, spad_set) + offsetof(rkv8146_spad_set, spad_uint_deal) == 50,
              "rkv8146_par_config layout");

static_assert(sizeof(rkx8173_spad_set) == 17, "rkx8173 spad_set layout");
static_assert(sizeof(rkx8173_par_config) == 57, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, zoom_cscal_deno) == 1, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, cal_num) == 5, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, laser_cyc_act) == 10, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, tdc_en) == 17, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, stop_gate_mode) == 19, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, zone_sel) == 23, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, cop_csum_min) == 24, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, cop_sp_peak_min) == 26, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, va_mod_range) == 28, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, cop_sa_range) == 30, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, fps) == 32, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, fre) == 36, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, spad_set) == 40, "rkx8173_par_config layout");
static_assert(offsetof(rkx8173_par_config, spad_set) + offsetof(rkx8173_spad_set, spad_uint_deal) == 41,
              "rkx8173_par_config layout");

static_assert(sizeof(rkx8186_fit_elem) == 12, "rkx8186 fit element layout");
static_assert(offsetof(rkx8186_fit_elem, end) == 2 && offsetof(rkx8186_fit_elem, k) == 4
                  && offsetof(rkx8186_fit_elem, b) == 8, "rkx8186 fit element layout");
static_assert(sizeof(rkx8186_par_config) == 179, "rkx8186_par_config layout");
static_assert(offsetof(rkx8186_par_config, cop_sa_range) == offsetof(rkx8173_par_config, cop_sa_range)
                  && offsetof(rkx8186_par_config, spad_set) == offsetof(rkx8173_par_config, spad_set),
              "rkx8186_par_config begins with the rkx8173 layout");
static_assert(offsetof(rkx8186_par_config, rkx8186_fit_par) == 57, "rkx8186_par_config layout");
static_assert(offsetof(rkx8186_par_config, vol_ref_offset) == 177, "rkx8186_par_config layout");
