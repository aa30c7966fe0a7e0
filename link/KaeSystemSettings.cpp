#include "KaeSystemSettings.h"

#include "KaeRecordBytes.h"

using KaeRecordBytes::Reader;
using KaeRecordBytes::Writer;

namespace {

// The first 57 bytes, shared by the RKX8173 and RKX8186 records.
template<typename T>
void read8173Fields(Reader &r, T &c)
{
    c.cscal = r.u8();
    c.zoom_cscal_deno = r.f32();
    c.cal_num = r.u8();
    c.ldd_mode = r.u8();
    c.ldd_pw = r.u8();
    c.ldd_drv = r.u8();
    c.ldd_trim = r.u8();
    c.laser_cyc_act = r.u8();
    c.sa_sub_fix = r.u8();
    c.sa_sub_scale = r.u8();
    c.sa_fpt_range = r.u8();
    c.sa_bgf_range = r.u8();
    c.tdc_sub_fix = r.u8();
    c.va_fix_scale = r.u8();
    c.tdc_en = r.u8();
    c.va_scale = r.u8();
    c.stop_gate_mode = r.u8();
    c.stop_gate = r.u8();
    c.stop_gate_max = r.u8();
    c.laser_rand_period = r.u8();
    c.zone_sel = r.u8();
    c.cop_csum_min = r.u16();
    c.cop_sp_peak_min = r.u16();
    c.va_mod_range = r.u16();
    c.cop_sa_range = r.u16();
    c.fps = r.u32();
    c.fre = r.u32();
    c.spad_set.spad_mode = r.u8();
    for (int i = 0; i < 8; ++i)
        c.spad_set.spad_uint_deal[i] = r.u16();
}

template<typename T>
void write8173Fields(Writer &w, const T &c)
{
    w.u8(c.cscal);
    w.f32(c.zoom_cscal_deno);
    w.u8(c.cal_num);
    w.u8(c.ldd_mode);
    w.u8(c.ldd_pw);
    w.u8(c.ldd_drv);
    w.u8(c.ldd_trim);
    w.u8(c.laser_cyc_act);
    w.u8(c.sa_sub_fix);
    w.u8(c.sa_sub_scale);
    w.u8(c.sa_fpt_range);
    w.u8(c.sa_bgf_range);
    w.u8(c.tdc_sub_fix);
    w.u8(c.va_fix_scale);
    w.u8(c.tdc_en);
    w.u8(c.va_scale);
    w.u8(c.stop_gate_mode);
    w.u8(c.stop_gate);
    w.u8(c.stop_gate_max);
    w.u8(c.laser_rand_period);
    w.u8(c.zone_sel);
    w.u16(c.cop_csum_min);
    w.u16(c.cop_sp_peak_min);
    w.u16(c.va_mod_range);
    w.u16(c.cop_sa_range);
    w.u32(c.fps);
    w.u32(c.fre);
    w.u8(c.spad_set.spad_mode);
    for (int i = 0; i < 8; ++i)
        w.u16(c.spad_set.spad_uint_deal[i]);
}

} // namespace

bool rkv8146_par_config::fromBytes(const QByteArray &bytes, rkv8146_par_config *out)
{
    if (!out || bytes.size() < Size)
        return false;
    Reader r(bytes);
    rkv8146_par_config c;
    c.config_boot = r.u32();
    c.cscal = r.u8();
    c.cal_num = r.u8();
    c.ldd_mode = r.u8();
    c.ldd_pw = r.u8();
    c.ldd_drv = r.u8();
    c.ldd_trim = r.u8();
    c.laser_cyc_act = r.u16();
    c.sa_sub_fix0 = r.u8();
    c.sa_sub_fix1 = r.u8();
    c.sa_sub_fix_range = r.u16();
    c.sa_sub_avg_num = r.u8();
    c.cop_sa_range = r.u16();
    c.sa_sub_scale = r.u8();
    c.sa_fpt_range = r.u8();
    c.sa_bgf_range = r.u8();
    c.tdc_sub_fix = r.u8();
    c.va_fix_scale = r.u8();
    c.tdc_en = r.u16();
    c.va_scale = r.u8();
    c.stop_gate_mode = r.u8();
    c.stop_gate = r.u8();
    c.stop_gate_max = r.u8();
    c.laser_rand_period = r.u8();
    c.zone_sel = r.u8();
    c.cop_csum_min = r.u16();
    c.cop_sp_peak_min = r.u16();
    c.va_mod_range = r.u16();
    c.spad_vol_integer = r.u8();
    c.spad_vol_fraction = r.u16();
    c.fps = r.u32();
    c.fre = r.u32();
    c.spad_set.spad_mode = r.u8();
    for (int i = 0; i < 10; ++i)
        c.spad_set.spad_uint_deal[i] = r.u16();
    *out = c;
    return true;
}

QByteArray rkv8146_par_config::toBytes() const
{
    Writer w(Size);
    w.u32(config_boot);
    w.u8(cscal);
    w.u8(cal_num);
    w.u8(ldd_mode);
    w.u8(ldd_pw);
    w.u8(ldd_drv);
    w.u8(ldd_trim);
    w.u16(laser_cyc_act);
    w.u8(sa_sub_fix0);
    w.u8(sa_sub_fix1);
    w.u16(sa_sub_fix_range);
    w.u8(sa_sub_avg_num);
    w.u16(cop_sa_range);
    w.u8(sa_sub_scale);
    w.u8(sa_fpt_range);
    w.u8(sa_bgf_range);
    w.u8(tdc_sub_fix);
    w.u8(va_fix_scale);
    w.u16(tdc_en);
    w.u8(va_scale);
    w.u8(stop_gate_mode);
    w.u8(stop_gate);
    w.u8(stop_gate_max);
    w.u8(laser_rand_period);
    w.u8(zone_sel);
    w.u16(cop_csum_min);
    w.u16(cop_sp_peak_min);
    w.u16(va_mod_range);
    w.u8(spad_vol_integer);
    w.u16(spad_vol_fraction);
    w.u32(fps);
    w.u32(fre);
    w.u8(spad_set.spad_mode);
    for (int i = 0; i < 10; ++i)
        w.u16(spad_set.spad_uint_deal[i]);
    return w.bytes();
}

bool rkx8173_par_config::fromBytes(const QByteArray &bytes, rkx8173_par_config *out)
{
    if (!out || bytes.size() < Size)
        return false;
    Reader r(bytes);
    rkx8173_par_config c;
    read8173Fields(r, c);
    *out = c;
    return true;
}

QByteArray rkx8173_par_config::toBytes() const
{
    Writer w(Size);
    write8173Fields(w, *this);
    return w.bytes();
}

bool rkx8186_par_config::fromBytes(const QByteArray &bytes, rkx8186_par_config *out)
{
    if (!out || bytes.size() < Size)
        return false;
    Reader r(bytes);
    rkx8186_par_config c;
    read8173Fields(r, c);
    for (rkx8186_fit_elem &e : c.rkx8186_fit_par) {
        e.start = r.u16();
        e.end = r.u16();
        e.k = r.f32();
        e.b = r.f32();
    }
    c.vol_ref_offset = r.u16();
    *out = c;
    return true;
}

QByteArray rkx8186_par_config::toBytes() const
{
    Writer w(Size);
    write8173Fields(w, *this);
    for (const rkx8186_fit_elem &e : rkx8186_fit_par) {
        w.u16(e.start);
        w.u16(e.end);
        w.f32(e.k);
        w.f32(e.b);
    }
    w.u16(vol_ref_offset);
    return w.bytes();
}
