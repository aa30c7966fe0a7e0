#pragma once

#include <QObject>

// SPAD modes and result items of the RKV8146 streams. The class only carries the
// meta-object, so the settings dialog can list the keys and turn a key back into its value.
class Rkv8146EnumType : public QObject
{
    Q_OBJECT
public:
    // Values are what config.ini stores and the start-stream commands send.
    enum HeatMapSpadMode {
        mat1x1_16mod_glob = 0,
        mat2x2_4to4mod_glob = 1,
        mat2x2_16mod_seg = 2,
        mat4x4_4to4mod_glob = 3,
        mat4x4_4to4mod_seg = 4,
        mat4x4_16mod_glob = 5,
        mat4x2_4to4mod_seg = 6,
        mat4x2_4to4mod_glob = 7,
        mat4x2_16mod_seg = 8,
        mat8x8_4to4mod_seg = 9,
        mat8x8_16mod_seg = 10,
        mat8x2_4to4mod_glob = 11,
        mat8x2_4to4mod_seg = 12,
        mat8x2_16mod_glob = 13
    };
    Q_ENUM(HeatMapSpadMode)

    // One bit per result item; an item mask is the OR of the selected items.
    enum result_acc_mask {
        cal_sunbase = 0x1,
        cal_mp_intensity = 0x2,
        cal_mp_va = 0x4,
        cal_mp_wt_integer = 0x8,
        cal_sp_intensity = 0x10,
        cal_sp_va = 0x20,
        cal_sp_wt_integer = 0x40,
        cal_mp_sp_wt_fraction = 0x80,
        recal_cal_sunbase = 0x100,
        recal_cal_mp_intensity = 0x200,
        recal_cal_mp_va = 0x400,
        recal_cal_mp_wt_integer = 0x800,
        recal_cal_sp_intensity = 0x1000,
        recal_cal_sp_va = 0x2000,
        recal_cal_sp_wt_integer = 0x4000,
        recal_cal_mp_sp_wt_fraction = 0x8000
    };
    Q_ENUM(result_acc_mask)

private:
    Rkv8146EnumType() = delete;
};
