#include "KaeSystemSettings.h"

#include "KaeRecordBytes.h"

using KaeRecordBytes::decodeRecord;
using KaeRecordBytes::encodeRecord;

namespace {

// Each list below is the record's layout, in wire order; see KaeRecordBytes::Decoder.

template<typename V>
void rkv8146Fields(V &v, rkv8146_par_config &c)
{
    c.config_boot = v.u32(c.config_boot);
    c.cscal = v.u8(c.cscal);
    c.cal_num = v.u8(c.cal_num);
    c.ldd_mode = v.u8(c.ldd_mode);
    c.ldd_pw = v.u8(c.ldd_pw);
    c.ldd_drv = v.u8(c.ldd_drv);
    c.ldd_trim = v.u8(c.ldd_trim);
    c.laser_cyc_act = v.u16(c.laser_cyc_act);
    c.sa_sub_fix0 = v.u8(c.sa_sub_fix0);
    c.sa_sub_fix1 = v.u8(c.sa_sub_fix1);
    c.sa_sub_fix_range = v.u16(c.sa_sub_fix_range);
    c.sa_sub_avg_num = v.u8(c.sa_sub_avg_num);
    c.cop_sa_range = v.u16(c.cop_sa_range);
    c.sa_sub_scale = v.u8(c.sa_sub_scale);
    c.sa_fpt_range = v.u8(c.sa_fpt_range);
    c.sa_bgf_range = v.u8(c.sa_bgf_range);
    c.tdc_sub_fix = v.u8(c.tdc_sub_fix);
    c.va_fix_scale = v.u8(c.va_fix_scale);
    c.tdc_en = v.u16(c.tdc_en);
    c.va_scale = v.u8(c.va_scale);
    c.stop_gate_mode = v.u8(c.stop_gate_mode);
    c.stop_gate = v.u8(c.stop_gate);
    c.stop_gate_max = v.u8(c.stop_gate_max);
    c.laser_rand_period = v.u8(c.laser_rand_period);
    c.zone_sel = v.u8(c.zone_sel);
    c.cop_csum_min = v.u16(c.cop_csum_min);
    c.cop_sp_peak_min = v.u16(c.cop_sp_peak_min);
    c.va_mod_range = v.u16(c.va_mod_range);
    c.spad_vol_integer = v.u8(c.spad_vol_integer);
    c.spad_vol_fraction = v.u16(c.spad_vol_fraction);
    c.fps = v.u32(c.fps);
    c.fre = v.u32(c.fre);
    c.spad_set.spad_mode = v.u8(c.spad_set.spad_mode);
    for (int i = 0; i < 10; ++i)
        c.spad_set.spad_uint_deal[i] = v.u16(c.spad_set.spad_uint_deal[i]);
}

// The first 57 bytes, shared by the RKX8173 and RKX8186 records.
template<typename V, typename T>
void rkx8173Fields(V &v, T &c)
{
    c.cscal = v.u8(c.cscal);
    c.zoom_cscal_deno = v.f32(c.zoom_cscal_deno);
    c.cal_num = v.u8(c.cal_num);
    c.ldd_mode = v.u8(c.ldd_mode);
    c.ldd_pw = v.u8(c.ldd_pw);
    c.ldd_drv = v.u8(c.ldd_drv);
    c.ldd_trim = v.u8(c.ldd_trim);
    c.laser_cyc_act = v.u8(c.laser_cyc_act);
    c.sa_sub_fix = v.u8(c.sa_sub_fix);
    c.sa_sub_scale = v.u8(c.sa_sub_scale);
    c.sa_fpt_range = v.u8(c.sa_fpt_range);
    c.sa_bgf_range = v.u8(c.sa_bgf_range);
    c.tdc_sub_fix = v.u8(c.tdc_sub_fix);
    c.va_fix_scale = v.u8(c.va_fix_scale);
    c.tdc_en = v.u8(c.tdc_en);
    c.va_scale = v.u8(c.va_scale);
    c.stop_gate_mode = v.u8(c.stop_gate_mode);
    c.stop_gate = v.u8(c.stop_gate);
    c.stop_gate_max = v.u8(c.stop_gate_max);
    c.laser_rand_period = v.u8(c.laser_rand_period);
    c.zone_sel = v.u8(c.zone_sel);
    c.cop_csum_min = v.u16(c.cop_csum_min);
    c.cop_sp_peak_min = v.u16(c.cop_sp_peak_min);
    c.va_mod_range = v.u16(c.va_mod_range);
    c.cop_sa_range = v.u16(c.cop_sa_range);
    c.fps = v.u32(c.fps);
    c.fre = v.u32(c.fre);
    c.spad_set.spad_mode = v.u8(c.spad_set.spad_mode);
    for (int i = 0; i < 8; ++i)
        c.spad_set.spad_uint_deal[i] = v.u16(c.spad_set.spad_uint_deal[i]);
}

template<typename V>
void rkx8186Fields(V &v, rkx8186_par_config &c)
{
    rkx8173Fields(v, c);
    for (rkx8186_fit_elem &e : c.rkx8186_fit_par) {
        e.start = v.u16(e.start);
        e.end = v.u16(e.end);
        e.k = v.f32(e.k);
        e.b = v.f32(e.b);
    }
    c.vol_ref_offset = v.u16(c.vol_ref_offset);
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
