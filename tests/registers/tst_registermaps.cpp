/*
 * Runs one set of checks over the register maps of four chips, driven by the chips() table of
 * expectations. init builds a new register suite for the chip named in each row's chip column, and
 * cleanup frees it. Every data function must therefore add that column first, and no case sees
 * values written by another. Some cases compare the suite against the chip's raw row table and its
 * expected text listing. Others check field packing with fixed or seeded random values, and the
 * last group holds hand-picked rows for single registers.
 */
#include "ExpectedRegisterMaps.h"
#include "KaeRegisterSuite.h"
#include "KaeTableRegister.h"
#include "RKV8146/Rkv8146RegisterTable.h"
#include "RKX8154/Rkx8154RegisterTable.h"
#include "RKX8162/Rkx8162RegisterTable.h"
#include "VNQ8203/Vnq8203RegisterTable.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {

using Resets = QHash<QString, quint32>;

// Everything the checks need about one chip: how to build its suite, its raw row table, and the
// counts and key lists that the built maps must show.
struct Chip
{
    // Row name of the chip in every data table; chipNamed finds a chip by it.
    const char *name;
    // Builds a new suite; init hands it to m_suite, which deletes it.
    KaeRegisterSuite *(*make)();
    // Returns the chip's raw rows, which the built registers are checked against field by field.
    const QVector<KaeRegisterRow> &(*table)();
    const char *expected;        // key address words reset, one register a line
    // Number of keys the suite must hold.
    int registers;
    // Number of distinct classes, counting each array class once and every other row as a class of
    // its own.
    int classes;
    int lastByte;                // highest byte address covered
    QVector<int> gaps;           // byte addresses below lastByte that no register covers
    QStringList twoWord;         // keys of the two-word registers
    QStringList firstKeys;       // start of the sorted key list
    QStringList lastKeys;        // end of the sorted key list
    QStringList adjacentKeys;    // keys that follow each other in the sorted list
    Resets fieldResets;          // non-zero reset of every field by bare name; empty: not listed
};

// Fields left out of this list are expected to reset to 0, so only non-zero resets appear here.
Resets rkx8154Resets()
{
    Resets r{
        {"sys_clk_divisor", 1}, {"adc_ck_divisor", 100}, {"laser_cycles", 16}, {"laser_cycles_act", 13},
        {"laser_cnts_perfrm", 100000}, {"spad_comb_mode", 1}, {"i2c_slave_address", 44},
        {"i2c_fitr_depth", 8}, {"i2c_sda_hold", 3}, {"spi_baud_divider", 15}, {"spi_lsbfst", 1},
        {"spi_trans_gap", 1}, {"tdc_en", 15}, {"tdc_end_gate", 1}, {"output_format1", 127},
        {"spad_unit_mask_1", 65535}, {"spad_unit_mask_3", 65535}, {"spad_unit_mask_4", 65535},
        {"spad_unit_mask_5", 65535}, {"spad_unit_mask_6", 65535}, {"spad_unit_mask_7", 65535},
        {"tdc_start_delay", 2}, {"tdc_rst_n_delay", 1}, {"tdc_eoc_smpl_delay", 7}, {"tdc_data_smpl_delay", 1},
        {"stop_gate_max", 64}, {"adc_smpl_time", 200}, {"adc_average_time", 10}, {"dac_data_incr", 100},
        {"temp_comp_slope", 64}, {"adc_temp_hth", 1023}, {"adc_temp_lth", 1023}, {"boost_ck_trim", 24},
        {"boost_duty", 4}, {"boost_slope", 5}, {"fault_ov_sd_en", 1}, {"fault_ot_sd_en", 1}, {"ldd_pw", 2},
        {"ldd_trim", 4}, {"osc_fsel", 54}, {"osc_trim", 25}, {"hist_out_each_delay", 900},
        {"hist_out_num", 3}, {"cop_sp_peak_min", 100}, {"tdc_fine_sub_fix", 2}, {"peak_val_scale", 32},
        {"cop_cal_num", 63}, {"cop_va_fix_scale", 46}, {"tdc_sub_fix", 100}, {"cop_va_scale", 25},
        {"cop_sa_sub_fix", 3}, {"cop_sa_sub_scale", 7}, {"cop_sa_avg_num", 3}, {"cop_sa_fpt_range", 127},
        {"cop_va_mod_range", 400}, {"cop_sa_range", 1023}, {"map_scale_cfg", 2048}, {"zoom_scale_cfg", 3328},
        {"tdc_trim_timer", 512}, {"frame_end_int_mask", 1}, {"tdc_rdy_int_mask", 1},
    };
    // Eleven more fields that each reset to 1.
    for (const char *f : {"cop_recal_sa_sel", "cop_recal_wt_sel", "cop_recal_va_mod_en", "cop_recal_sa_sub_en",
                          "cop_recal_sa_en", "cop_recal_va_en", "cop_recal_oen", "cop_cal_sa_sub_en",
                          "cop_cal_sa_en", "cop_cal_va_en", "cop_cal_oen"})
        r.insert(f, 1);
    return r;
}

Resets vnq8203Resets()
{
    Resets r{
        {"i2c_slave_address", 44}, {"reset_tx_logic", 1}, {"reset_ctrl_logic", 1}, {"reset_cal_logic", 1},
        {"reset_shf_logic", 1}, {"reset_pll_logic", 1}, {"reset_dly_timer0", 25}, {"reset_dly_timer1", 8000},
        {"trig_lo_timer", 800}, {"trig_hi_timer", 800}, {"sa_cal_en", 1}, {"sa_v0", 3}, {"d_neg", 2},
        {"d_pos", 2}, {"dpc_thd", 30}, {"peak_csum_min", 64}, {"peak_val_min", 20}, {"ctd_smpl_times", 1},
        {"adc_scan_len", 2}, {"adc_scan_que1", 1}, {"adc_scan_que2", 2}, {"adc_scan_que3", 3},
        {"adc_scan_que4", 4}, {"adc_clk_div", 100}, {"adc_smpl_time", 10}, {"adc_smpl_delay", 1},
        {"adc_oversmpl_time", 1}, {"adc_data_comp_en", 1}, {"dac_data_incr", 100}, {"dac_data_incr_en", 1},
        {"temp_comp_slope", 64}, {"adc_temp_hth", 1023}, {"adc_temp_lth", 1023}, {"adc_voltage_hth", 1023},
        {"adc_voltage_lth", 1023}, {"boost_trim", 4}, {"fault_ov_sd_en", 1}, {"fault_ot_sd_en", 1},
        {"qch_trim", 16}, {"centroid_ready_int_mask", 1}, {"adc_smpl_done_int_mask", 1},
        {"fault_ot_int_mask", 1}, {"fault_ov_int_mask", 1}, {"peak_csum_of_int_mask", 1},
    };
    // Reset values of ctd_coef0 to ctd_coef12. The zero entries are skipped so that the list holds
    // only non-zero resets, which leaves ctd_coef3 to ctd_coef9 listed.
    const int ctd[] = {0, 0, 0, 3, 13, 29, 38, 29, 13, 3, 0, 0, 0};
    for (int i = 0; i < 13; ++i) {
        if (ctd[i])
            r.insert(QStringLiteral("ctd_coef%1").arg(i), quint32(ctd[i]));
    }
    // All seven fir coefficients reset to non-zero values, so each one is listed.
    const int fir[] = {3, 4, 8, 11, 14, 16, 17};
    for (int i = 0; i < 7; ++i)
        r.insert(QStringLiteral("fir_coef%1").arg(i), quint32(fir[i]));
    return r;
}

Resets rkx8162Resets()
{
    Resets r{
        {"sys_clk_divisor", 1}, {"vcsel_cycles", 11}, {"vcsel_cycles_act", 10}, {"fps_cycles", 821045},
        {"spad_comb_mode", 1}, {"i2c_slave_address", 44}, {"i2c_fitr_depth", 8}, {"i2c_sda_hold", 3},
        {"spi_lsbfst", 1}, {"tdc_num", 3}, {"output_format1", 127}, {"spad_unit_mask", 0xFFFF},
        {"tdc_start_delay", 2}, {"stop_gate_max", 63}, {"upi_hist_out_each_delay", 900},
        {"upi_hist_out_num", 3}, {"upi_cop_sp_peak_min", 100}, {"upi_cop_precision", 3},
        {"upi_cop_cal_num", 50}, {"upi_tdc_c_scale", 26}, {"upi_cop_va_fix_scale", 46},
        {"upi_tdc_sub_fix", 50}, {"upi_cop_va_scale", 25}, {"upi_cop_sa_sub_scale", 7},
        {"upi_cop_sa_avg_num", 3}, {"upi_cop_sa_fpt_range", 255}, {"upi_cop_sa_bgf_range", 255},
        {"upi_cop_va_mod_range", 255}, {"frame_done_mask", 1}, {"adc_ck_divisor", 100}, {"adc_smpl_time", 4},
        {"adc_average_time", 10}, {"dac_data_incr", 100}, {"temp_comp_slope", 64}, {"boost_ot_en", 1},
        {"boost_ov_en", 1}, {"boost_ck_trim", 24}, {"boost_duty", 4}, {"boost_slope", 5}, {"ldd_trim", 4},
        {"osc_fsel", 50}, {"osc_trim", 19},
    };
    // Eleven more fields that each reset to 1, under the upi_ prefix this chip uses.
    for (const char *f : {"upi_cop_recal_sa_sel", "upi_cop_recal_wt_sel", "upi_cop_recal_va_mod_en",
                          "upi_cop_recal_sa_sub_en", "upi_cop_recal_sa_en", "upi_cop_recal_va_en",
                          "upi_cop_recal_oen", "upi_cop_cal_sa_sub_en", "upi_cop_cal_sa_en",
                          "upi_cop_cal_va_en", "upi_cop_cal_oen"})
        r.insert(f, 1);
    return r;
}

const QVector<Chip> &chips()
{
    // Built once on first call and kept for the whole run. The lambdas capture nothing, so they
    // convert to the plain function pointer that make expects. RKV8146 lists no adjacent keys and
    // no field resets, so those checks narrow or skip for it. The VNQ8203 adjacent run shows plain
    // string order: "ctd_coef_wr_10_11" sorts before "ctd_coef_wr_2_3".
    static const QVector<Chip> list = {
        {"RKX8154", [] { return static_cast<KaeRegisterSuite *>(new KaeRegisterRkx8154); },
         RKX8154::registerTable, Rkx8154Expected, 109, 88, 0xF5, {},
         {"laser_cnts_perfrm", "temp_comp", "ana_ctrl", "tdc_data_0", "tdc_data_1", "tdc_data_2", "tdc_data_3",
          "cop_sa_cfg", "tdc_cnt_out", "tdc_scale_out", "tdc_scale_cfg_0", "tdc_scale_cfg_1", "tdc_scale_cfg_2",
          "tdc_scale_cfg_3"},
         {"adc_ck_div", "adc_data_ch0", "adc_data_ch1", "adc_data_ch2", "adc_done", "adc_smpl"},
         {"tdc_trim_timer", "temp_comp", "v_adc", "zone_sel"},
         {"hist_cal_result0_0", "hist_cal_result0_1", "hist_cal_result0_2", "hist_cal_result0_3",
          "hist_cal_result0_4", "hist_cal_result0_5", "hist_cal_result0_6", "hist_cal_result1_0"},
         rkx8154Resets()},
        {"VNQ8203", [] { return static_cast<KaeRegisterSuite *>(new KaeRegisterVnq8203); },
         VNQ8203::registerTable, Vnq8203Expected, 57, 53, 0x7F, {},
         {"rst_dly_ctl", "trig_timer", "centriod", "ctd_wt", "peak_ctl", "adc_smpl_mode", "temp_comp"},
         {"adc_clk_div", "adc_data_ch_0", "adc_data_ch_1"}, {"tx_clk_ctl", "tx_ctl", "tx_mode_ctl", "vnqint"},
         {"ctd_coef_wr_0_1", "ctd_coef_wr_10_11", "ctd_coef_wr_12", "ctd_coef_wr_2_3"}, vnq8203Resets()},
        {"RKV8146", [] { return static_cast<KaeRegisterSuite *>(new KaeRegisterRkv8146); },
         RKV8146::registerTable, Rkv8146Expected, 98, 85, 0xD9, {},
         {"laser_cnts_perfrm", "adc_smpl_mode", "temp_comp", "ana_ctrl", "tdc_data", "cop_sp_peak_min",
          "cop_sa_range_max", "cop_sa_cfg", "tdc_trim_out", "tdc_scale_out", "tdc_scale_cfg"},
         {"adc_clk_div", "adc_data_ch_0", "adc_data_ch_1"}, {"z_arix_max", "z_arix_min", "z_range"}, {}, {}},
        {"RKX8162", [] { return static_cast<KaeRegisterSuite *>(new KaeRegisterRkx8162); },
         RKX8162::registerTable, Rkx8162Expected, 75, 60, 0xA7,
         {0x10, 0x11, 0x12, 0x13, 0x68, 0x69, 0x6A, 0x6B, 0x9E, 0x9F, 0xA0, 0xA1},
         {"fps_cycles", "cop_sa_cfg", "temp_comp"}, {"adc_ck_div", "adc_data_ch0", "adc_data_ch1"},
         {"v_adc", "vcsel_cycles", "vcsel_cycles_act"}, {}, rkx8162Resets()},
    };
    return list;
}

// Aborts the run through qFatal when the name is not in chips(), so a misspelt data row stops
// everything rather than testing another chip.
const Chip &chipNamed(const QString &name)
{
    for (const Chip &c : chips()) {
        if (name == QLatin1String(c.name))
            return c;
    }
    qFatal("unknown chip");
}

// Drops everything up to the first dot, so "laser_diode_driver.ldd_pw" gives "ldd_pw". A name with
// no dot comes back whole, since indexOf gives -1 and mid(0) is the full string.
QString bareName(const QString &fullName)
{
    return fullName.mid(fullName.indexOf(QLatin1Char('.')) + 1);
}

// ORs together the bits of every field of a table row. The shift runs in 64 bits so that a 32-bit
// field gives 0xFFFFFFFF. For example, fields at bit 0 width 3 and at bit 8 width 8 give 0xFF07.
quint32 rowMask(const KaeRegisterRow &row)
{
    quint64 mask = 0;
    for (const KaeRegisterField &f : row.fields)
        mask |= ((quint64(1) << f.width) - 1) << f.lo;
    return quint32(mask);
}

} // namespace

class TestRegisterMaps : public QObject
{
    Q_OBJECT
private:
    // Adds the chip column that init reads for every case, so every data function starts with it.
    void addChipColumn();
    // Adds one row per chip, named after it, for the cases that run over all chips alike.
    void addChipRows();

    // Owns the suite of the current case; it is replaced in init and released in cleanup.
    std::unique_ptr<KaeRegisterSuite> m_suite;

private slots:
    void init();
    void cleanup();

    void keys_areTheTableKeysInStringOrder_data() { addChipRows(); }
    void keys_areTheTableKeysInStringOrder();
    void registers_haveListedAddressWidthAndReset_data() { addChipRows(); }
    void registers_haveListedAddressWidthAndReset();
    void addressSpace_coveredOnceWithListedGaps_data() { addChipRows(); }
    void addressSpace_coveredOnceWithListedGaps();
    void freshFields_holdListedResets_data() { addChipRows(); }
    void freshFields_holdListedResets();
    void fieldNames_areKeyDotField_andBelongToOneClass_data() { addChipRows(); }
    void fieldNames_areKeyDotField_andBelongToOneClass();
    void arrayInstances_followBaseAddressAndShareLayout_data() { addChipRows(); }
    void arrayInstances_followBaseAddressAndShareLayout();
    void randomValues_roundTripThroughFields_data() { addChipRows(); }
    void randomValues_roundTripThroughFields();
    void fieldWrites_cutToWidthAndLeaveOthers_data() { addChipRows(); }
    void fieldWrites_cutToWidthAndLeaveOthers();
    void foreignAndMiscasedNames_changeNothing_data() { addChipRows(); }
    void foreignAndMiscasedNames_changeNothing();

    void freshField_data();
    void freshField();
    void setValue_keepsOnlyFieldBits_data();
    void setValue_keepsOnlyFieldBits();
    void setField_storesCutValue_data();
    void setField_storesCutValue();
    void fieldNameEntries_data();
    void fieldNameEntries();
    void writeValueCmd_ofFreshRegister_data();
    void writeValueCmd_ofFreshRegister();
    void missingKeys_findNothing_data();
    void missingKeys_findNothing();
};

void TestRegisterMaps::addChipColumn()
{
    QTest::addColumn<QString>("chip");
}

void TestRegisterMaps::addChipRows()
{
    addChipColumn();
    for (const Chip &c : chips())
        QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

void TestRegisterMaps::init()
{
    // Every case gets freshly built registers of its chip.
    QFETCH(QString, chip);
    m_suite.reset(chipNamed(chip).make());
}

void TestRegisterMaps::cleanup()
{
    // Frees the suite before the next row builds its own, so no register outlives its case.
    m_suite.reset();
}

void TestRegisterMaps::keys_areTheTableKeysInStringOrder()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    const QStringList names = m_suite->getRegisterNames();
    QCOMPARE(names.size(), c.registers);
    QCOMPARE(m_suite->getRegisters().size(), c.registers);

    QStringList expected;
    // Each line of the expected listing starts with the key; section(' ', 0, 0) cuts off the
    // address, words and reset.
    for (const QString &line : QString::fromLatin1(c.expected).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        expected << line.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(expected.size(), c.registers);
    // QStringList::sort compares case-sensitively by default, the order that getRegisterNames is
    // expected to return.
    expected.sort();
    QCOMPARE(names, expected);
    // The first keys, last keys and adjacent run pin down the exact string order at a few known
    // places.
    QCOMPARE(names.mid(0, c.firstKeys.size()), c.firstKeys);
    QCOMPARE(names.mid(names.size() - c.lastKeys.size()), c.lastKeys);
    if (!c.adjacentKeys.isEmpty())
        QCOMPARE(names.mid(names.indexOf(c.adjacentKeys.front()), c.adjacentKeys.size()), c.adjacentKeys);

    // getRegisters runs in key order too.
    const QList<RegisterBase *> regs = m_suite->getRegisters();
    // getRegisters must give the object that getRegister returns for the name at the same index.
    for (int i = 0; i < regs.size(); ++i)
        QCOMPARE(regs.at(i), m_suite->getRegister(names.at(i)));
}

void TestRegisterMaps::registers_haveListedAddressWidthAndReset()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    // Each listing line holds the key, the address in hex, the word count and the reset, separated
    // by single blanks.
    for (const QString &line : QString::fromLatin1(c.expected).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(QLatin1Char(' '));
        QCOMPARE(cells.size(), 4);
        const RegisterBase *reg = m_suite->getRegister(cells[0]);
        QVERIFY2(reg, qPrintable(cells[0]));
        bool ok = false;
        QCOMPARE(reg->m_address, quint16(cells[1].toUInt(&ok, 16)));
        QCOMPARE(reg->m_width, quint16(cells[2].toUInt()));
        // The reset cell's length must fit the width: two characters plus four hex digits per
        // word, so 6 for one word and 10 for two.
        QCOMPARE(cells[3].size(), 2 + 4 * reg->m_width);
        // On a mismatch, the message shows the listed reset and the actual value side by side in
        // hex.
        QVERIFY2(reg->value() == cells[3].toUInt(&ok, 16) && ok,
                 qPrintable(QStringLiteral("%1 reset %2, got %3").arg(cells[0], cells[3]).arg(reg->value(), 0, 16)));
    }
}

void TestRegisterMaps::addressSpace_coveredOnceWithListedGaps()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    // Maps each byte address to the key covering it, so any second claim on a byte is an overlap.
    QHash<int, QString> owner;
    QStringList twoWord;
    for (const QString &key : m_suite->getRegisterNames()) {
        const RegisterBase *reg = m_suite->getRegister(key);
        QVERIFY(reg->m_width == 1 || reg->m_width == 2);
        // Registers start on even bytes and span two bytes per word, so a two-word register at
        // 0x0C covers 0x0C to 0x0F.
        QCOMPARE(reg->m_address % 2, 0);
        if (reg->m_width == 2)
            twoWord << key;
        for (int a = reg->m_address; a < reg->m_address + 2 * reg->m_width; ++a) {
            QVERIFY2(!owner.contains(a), qPrintable(QStringLiteral("%1 overlaps %2").arg(key, owner.value(a))));
            owner.insert(a, key);
        }
    }
    QVector<int> gaps;
    int last = 0;
    // last ends as the highest covered byte, and every uncovered byte below it counts as a gap.
    // For RKX8162 these are the four-byte runs from 0x10, 0x68 and 0x9E.
    for (auto it = owner.cbegin(); it != owner.cend(); ++it)
        last = qMax(last, it.key());
    for (int a = 0; a < last; ++a) {
        if (!owner.contains(a))
            gaps << a;
    }
    QCOMPARE(last, c.lastByte);
    QCOMPARE(gaps, c.gaps);
    // twoWord was collected in sorted key order, so the listed keys are sorted before the two
    // lists are compared.
    QStringList expectedTwoWord = c.twoWord;
    expectedTwoWord.sort();
    QCOMPARE(twoWord, expectedTwoWord);
}

void TestRegisterMaps::freshFields_holdListedResets()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    if (c.fieldResets.isEmpty())
        QSKIP("no reset list by field for this chip; its reset values are checked per register");
    QSet<QString> seen;
    // Fields with the same bare name in several registers, such as the instances of one array
    // class, must all hold the same listed reset. Any field not listed must read 0.
    for (const RegisterBase *reg : m_suite->getRegisters()) {
        for (const QString &full : reg->m_fieldNames) {
            const QString name = bareName(full);
            seen.insert(name);
            QVERIFY2(reg->field(name) == c.fieldResets.value(name, 0),
                     qPrintable(QStringLiteral("%1 is %2").arg(full).arg(reg->field(name))));
        }
    }
    // Every listed name must exist somewhere, so a misspelt entry in the reset list fails instead
    // of going unchecked.
    for (auto it = c.fieldResets.cbegin(); it != c.fieldResets.cend(); ++it)
        QVERIFY2(seen.contains(it.key()), qPrintable(it.key()));
}

void TestRegisterMaps::fieldNames_areKeyDotField_andBelongToOneClass()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    QHash<QString, QString> classOfField;
    QSet<QString> classes;
    int classFields = 0;
    int entries = 0;
    for (const KaeRegisterRow &row : c.table()) {
        const QString key = QString::fromLatin1(row.key);
        // A row belongs to its array class when it has one; otherwise it forms a class of its own.
        const QString cls = row.arrayClass ? QString::fromLatin1(row.arrayClass) : key;
        const bool newClass = !classes.contains(cls);
        classes.insert(cls);
        const RegisterBase *reg = m_suite->getRegister(key);
        QVERIFY(reg);
        QStringList expected;
        for (const KaeRegisterField &f : row.fields) {
            const QString name = QString::fromLatin1(f.name);
            expected << key + QLatin1Char('.') + name;
            // A bare field name seen before must come from the same class. Array instances share
            // names, but unrelated registers must not.
            QVERIFY2(classOfField.value(name, cls) == cls, qPrintable(name + QLatin1String(" in two classes")));
            classOfField.insert(name, cls);
            // Only the first row of each class adds its fields, so classFields counts the fields
            // of distinct layouts while entries counts every key.field name.
            classFields += newClass;
        }
        QCOMPARE(reg->m_fieldNames, expected);
        entries += reg->m_fieldNames.size();
    }
    QCOMPARE(classes.size(), c.classes);
    // The totals are pinned for RKX8154 alone: 188 fields across its 88 classes, and 221 field
    // names across its 109 registers.
    if (chip == QLatin1String("RKX8154")) {
        QCOMPARE(classFields, 188);
        QCOMPARE(entries, 221);
    }
}

void TestRegisterMaps::arrayInstances_followBaseAddressAndShareLayout()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    QHash<QString, const KaeRegisterRow *> first;
    QHash<QString, int> count;
    for (const KaeRegisterRow &row : c.table()) {
        if (!row.arrayClass)
            continue;
        const QString cls = QString::fromLatin1(row.arrayClass);
        const int i = count.value(cls);
        // The first row of a class becomes its base, and every later row is compared with it.
        const KaeRegisterRow *base = first.value(cls, &row);
        first.insert(cls, base);
        count.insert(cls, i + 1);
        // Instance i is named class_i and sits i register widths past the base, so a one-word
        // class at 0x40 puts instance 3 at 0x46.
        QCOMPARE(QString::fromLatin1(row.key), cls + QLatin1Char('_') + QString::number(i));
        QCOMPARE(int(row.address), base->address + 2 * base->words * i);
        QCOMPARE(row.words, base->words);
        QCOMPARE(row.reset, base->reset);
        QCOMPARE(row.fields.size(), base->fields.size());
        for (int f = 0; f < row.fields.size(); ++f) {
            QCOMPARE(row.fields[f].name, base->fields[f].name);
            QCOMPARE(row.fields[f].lo, base->fields[f].lo);
            QCOMPARE(row.fields[f].width, base->fields[f].width);
        }
        // The class name on its own is never a key.
        QVERIFY(!m_suite->getRegister(cls));
    }
    // Every chip has at least one array class, so an empty count would mean the loop checked
    // nothing.
    QVERIFY(!count.isEmpty());

    // Instances hold their values apart.
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        // Each class needs instances _0 and _1. Writing the complement of _0's value into _1 must
        // leave _0 untouched.
        RegisterBase *a = m_suite->getRegister(it.key() + QLatin1String("_0"));
        RegisterBase *b = m_suite->getRegister(it.key() + QLatin1String("_1"));
        QVERIFY(a && b && a != b);
        const quint32 before = a->value();
        b->setValue(~before);
        QCOMPARE(a->value(), before);
    }
}

void TestRegisterMaps::randomValues_roundTripThroughFields()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    // A fixed seed repeats the same values on every run, so a failure can be reproduced.
    QRandomGenerator rng(0x8154);
    for (const KaeRegisterRow &row : c.table()) {
        RegisterBase *reg = m_suite->getRegister(QString::fromLatin1(row.key));
        const quint32 mask = rowMask(row);
        int widths = 0;
        for (const KaeRegisterField &f : row.fields)
            widths += f.width;
        // A bit claimed by two fields would count once in the mask but twice in widths.
        QVERIFY2(qPopulationCount(mask) == uint(widths), row.key);   // no two fields share a bit
        // Writing all ones shows that the stored bits are exactly the row's field bits.
        reg->setValue(0xFFFFFFFF);
        QCOMPARE(reg->value(), mask);
        // The shift is split in two so that a two-word register shifts by 32 in total without a
        // single 32-bit shift by 32, which C++ leaves undefined.
        QCOMPARE(reg->value() >> (16 * row.words - 1) >> 1, 0u);   // nothing beyond the width
        for (int n = 0; n < 8; ++n) {
            const quint32 v = rng.generate();
            reg->setValue(v);
            QCOMPARE(reg->value(), v & mask);
            for (const KaeRegisterField &f : row.fields) {
                // Each field must read back its own bits of the random value. The expected value
                // is computed in 64 bits so that a 32-bit field works too.
                const quint32 expected = quint32((quint64(v) >> f.lo) & ((quint64(1) << f.width) - 1));
                QCOMPARE(reg->field(QString::fromLatin1(f.name)), expected);
            }
        }
    }
}

void TestRegisterMaps::fieldWrites_cutToWidthAndLeaveOthers()
{
    QFETCH(QString, chip);
    const Chip &c = chipNamed(chip);
    // A different fixed seed from the round-trip case, again so that failures repeat.
    QRandomGenerator rng(0x8203);
    for (const KaeRegisterRow &row : c.table()) {
        RegisterBase *reg = m_suite->getRegister(QString::fromLatin1(row.key));
        for (const KaeRegisterField &f : row.fields) {
            const QString name = QString::fromLatin1(f.name);
            const quint32 fieldBits = quint32(((quint64(1) << f.width) - 1) << f.lo);
            // before is taken per field, so earlier fields' writes are already in it, and each
            // step checks only the field being written.
            const quint32 before = reg->value();
            reg->setField(name, 0xFFFFFFFF);
            QCOMPARE(reg->field(name), quint32((quint64(1) << f.width) - 1));
            // All ones sets exactly the field's bits on top of what was already there.
            QCOMPARE(reg->value(), before | fieldBits);
            const quint32 v = rng.generate();
            reg->setField(name, v);
            QCOMPARE(reg->field(name), quint32(v & ((quint64(1) << f.width) - 1)));
            // A random value is cut to the field's width, and no bit outside the field changes.
            QCOMPARE(reg->value() & ~fieldBits, before & ~fieldBits);
        }
    }
}

void TestRegisterMaps::foreignAndMiscasedNames_changeNothing()
{
    QFETCH(QString, chip);
    const QStringList keys = m_suite->getRegisterNames();
    for (int k = 0; k < keys.size(); ++k) {
        RegisterBase *reg = m_suite->getRegister(keys[k]);
        reg->setValue(0xFFFFFFFF);
        // all holds exactly the field bits, so any change made through a wrong name shows as a
        // difference.
        const quint32 all = reg->value();
        // A field of the next register (array instances share names, so skip to another layout).
        const RegisterBase *other = m_suite->getRegister(keys[(k + keys.size() / 2) % keys.size()]);
        // Names that must match no field: empty, unknown, the full key.field form, the upper-cased
        // field name, and the name with a trailing blank.
        QStringList wrong{QString(), QStringLiteral("no_such_field")};
        for (const QString &full : reg->m_fieldNames) {
            const QString name = bareName(full);
            wrong << full << name.toUpper() << name + QLatin1Char(' ');
        }
        // A bare name from the other register counts as wrong only when this register lacks a
        // field of that name.
        for (const QString &full : other->m_fieldNames) {
            if (!reg->m_fieldNames.contains(keys[k] + QLatin1Char('.') + bareName(full)))
                wrong << bareName(full);
        }
        for (const QString &name : qAsConst(wrong)) {
            // Every wrong name must read 0, and writing 0 through it must leave the all-ones value
            // as it was.
            QCOMPARE(reg->field(name), 0u);
            reg->setField(name, 0);
            QCOMPARE(reg->value(), all);
        }
    }
}

void TestRegisterMaps::freshField_data()
{
    addChipColumn();
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("field");
    QTest::addColumn<quint32>("expected");
    // Each row picks one field by key and bare name and gives its reset in a freshly built suite.
    QTest::newRow("8154 ldd_pw") << "RKX8154" << "laser_diode_driver" << "ldd_pw" << 2u;
    QTest::newRow("8154 ldd_trim") << "RKX8154" << "laser_diode_driver" << "ldd_trim" << 4u;
    QTest::newRow("8154 ldd_bias") << "RKX8154" << "laser_diode_driver" << "ldd_bias" << 0u;
    QTest::newRow("8154 tdc_sub_fix") << "RKX8154" << "sub_fix" << "tdc_sub_fix" << 100u;
    QTest::newRow("8154 cop_va_fix_scale") << "RKX8154" << "sub_fix" << "cop_va_fix_scale" << 46u;
    QTest::newRow("8154 laser_cnts_perfrm") << "RKX8154" << "laser_cnts_perfrm" << "laser_cnts_perfrm" << 100000u;
    QTest::newRow("8154 hist_out_each_delay") << "RKX8154" << "cop_hist_out" << "hist_out_each_delay" << 900u;
    QTest::newRow("8203 sa_v0") << "VNQ8203" << "sa_cal_cfg" << "sa_v0" << 3u;
    QTest::newRow("8203 d_neg") << "VNQ8203" << "sa_cal_cfg" << "d_neg" << 2u;
    QTest::newRow("8203 d_pos") << "VNQ8203" << "sa_cal_cfg" << "d_pos" << 2u;
    QTest::newRow("8146 z_axis_max") << "RKV8146" << "z_arix_max" << "z_axis_max" << 111u;
    // Key and field names differ here: the field is z_axis_max, so asking for z_arix_max finds no
    // field and reads 0.
    QTest::newRow("8146 key as field") << "RKV8146" << "z_arix_max" << "z_arix_max" << 0u;
    // RKV8146 fields carry an upi_ prefix that its keys do not.
    QTest::newRow("8146 cop_sa_sub_scale") << "RKV8146" << "cop_sa_cfg" << "upi_cop_sa_sub_scale" << 7u;
    QTest::newRow("8146 cop_sa_avg_num") << "RKV8146" << "cop_sa_cfg" << "upi_cop_sa_avg_num" << 3u;
    QTest::newRow("8146 map_scale") << "RKV8146" << "tdc_scale_cfg" << "upi_map_scale_cfg" << 2048u;
    QTest::newRow("8146 zoom_scale") << "RKV8146" << "tdc_scale_cfg" << "upi_zoom_scale_cfg" << 3328u;
    QTest::newRow("8146 laser_cnts_perfrm") << "RKV8146" << "laser_cnts_perfrm" << "laser_cnts_perfrm" << 80000u;
    QTest::newRow("8146 adc_smpl_time") << "RKV8146" << "adc_smpl_mode" << "adc_smpl_time" << 10u;
    QTest::newRow("8146 adc_smpl_delay") << "RKV8146" << "adc_smpl_mode" << "adc_smpl_delay" << 1u;
    QTest::newRow("8146 adc_oversmpl_en") << "RKV8146" << "adc_smpl_mode" << "adc_oversmpl_en" << 0u;
    QTest::newRow("8146 adc_oversmpl_time") << "RKV8146" << "adc_smpl_mode" << "adc_oversmpl_time" << 1u;
    QTest::newRow("8146 adc_data_comp_en") << "RKV8146" << "adc_smpl_mode" << "adc_data_comp_en" << 1u;
    QTest::newRow("8146 i2c_slave_address") << "RKV8146" << "i2c_ad_ctrl" << "i2c_slave_address" << 44u;
    QTest::newRow("8146 temp_comp_slope") << "RKV8146" << "temp_comp" << "temp_comp_slope" << 64u;
    QTest::newRow("8146 ldd_pw") << "RKV8146" << "laser_diode_driver" << "ldd_pw" << 2u;
    QTest::newRow("8146 ldd_trim") << "RKV8146" << "laser_diode_driver" << "ldd_trim" << 4u;
    QTest::newRow("8162 hist_out_each_delay") << "RKX8162" << "cop_hist_out" << "upi_hist_out_each_delay" << 900u;
    QTest::newRow("8162 hist_out_num") << "RKX8162" << "cop_hist_out" << "upi_hist_out_num" << 3u;
    QTest::newRow("8162 osc_fsel") << "RKX8162" << "osc_trim" << "osc_fsel" << 50u;
    QTest::newRow("8162 osc_trim") << "RKX8162" << "osc_trim" << "osc_trim" << 19u;
}

void TestRegisterMaps::freshField()
{
    QFETCH(QString, key);
    QFETCH(QString, field);
    QFETCH(quint32, expected);
    const RegisterBase *reg = m_suite->getRegister(key);
    QVERIFY(reg);
    QCOMPARE(reg->field(field), expected);
}

void TestRegisterMaps::setValue_keepsOnlyFieldBits_data()
{
    addChipColumn();
    QTest::addColumn<QString>("key");
    QTest::addColumn<quint32>("input");
    QTest::addColumn<quint32>("expected");
    const quint32 ones = 0xFFFFFFFF;
    // Each case writes one value and expects only the bits of the register's fields back, so
    // writing all ones yields the field mask.
    const struct { const char *chip, *key; quint32 input, expected; } cases[] = {
        {"RKX8154", "mcr", ones, 0x0107}, {"RKX8154", "laser_diode_driver", 0xFFFF, 0x3F3F},
        {"RKX8154", "boost", ones, 0xFFF9}, {"RKX8154", "i_dac", ones, 0x0FFF},
        {"RKX8154", "tdc_trim_mode", ones, 0x0077}, {"RKX8154", "cop_sa_cfg", ones, 0xFFFF37FF},
        {"RKX8154", "ana_ctrl", ones, 0x003F3F1F}, {"RKX8154", "laser_cnts_perfrm", ones, 0x0003FFFF},
        {"RKX8154", "tdc_data_0", ones, 0x01FFFFFF}, {"RKX8154", "tdc_data_2", ones, 0x01FFFFFF},
        {"RKX8154", "temp_comp", ones, 0x3FFFFFFF},
        {"VNQ8203", "i2c_ad_ctrl", ones, 0x017F}, {"VNQ8203", "pll_ctl", ones, 0x0103},
        {"VNQ8203", "sa_cal_cfg", ones, 0xFF3F}, {"VNQ8203", "boost", ones, 0x0371},
        {"VNQ8203", "vnqint", ones, 0x1F1F}, {"VNQ8203", "adc_smpl_mode", ones, 0x01FF0FFF},
        {"VNQ8203", "temp_comp", ones, 0x3FFFFFFF}, {"VNQ8203", "ctd_coef_wr_12", ones, 0x00FF},
        {"VNQ8203", "adc_data_ch_3", 0xFFFF, 0x03FF},
        {"RKV8146", "mcr", ones, 0x0107}, {"RKV8146", "tdc_trim_out", ones, 0xFFFFFFFF},
        {"RKV8146", "mi_result_3", 0xFFFF, 0xBFFF}, {"RKV8146", "dac_data_incr", 0xFFFF, 0x83FF},
        {"RKX8162", "mcr", ones, 0x0103}, {"RKX8162", "i2c_cfg", ones, 0x7F7F},
        {"RKX8162", "spi_ctrl", ones, 0x1FFF}, {"RKX8162", "delay_ctrl", ones, 0x077F},
        {"RKX8162", "cop_hist_out", ones, 0x37FF}, {"RKX8162", "cop_sa_cfg", ones, 0xFFFF37FF},
        {"RKX8162", "ana_ctrl", ones, 0x3F1F}, {"RKX8162", "v_adc", ones, 0x030F},
        {"RKX8162", "temp_comp", ones, 0x3FFFFFFF}, {"RKX8162", "boost", ones, 0xFFFF},
        {"RKX8162", "cop_sa_cfg", 0x12345678, 0x12341678},
    };
    // Row names carry the input in hex so that the two RKX8162 cop_sa_cfg rows differ. For the
    // second row, 0x12345678 & 0xFFFF37FF leaves 0x12341678.
    for (const auto &c : cases) {
        QTest::addRow("%s %s %08x", c.chip, c.key, c.input)
            << QString::fromLatin1(c.chip) << QString::fromLatin1(c.key) << c.input << c.expected;
    }
}

void TestRegisterMaps::setValue_keepsOnlyFieldBits()
{
    QFETCH(QString, key);
    QFETCH(quint32, input);
    QFETCH(quint32, expected);
    RegisterBase *reg = m_suite->getRegister(key);
    QVERIFY(reg);
    reg->setValue(input);
    QCOMPARE(reg->value(), expected);
}

void TestRegisterMaps::setField_storesCutValue_data()
{
    addChipColumn();
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("field");
    QTest::addColumn<quint32>("input");
    QTest::addColumn<quint32>("stored");
    QTest::addColumn<quint32>("value");
    // ldd_pw is 2 bits at bit 2. 7 is cut to 3, and 3 << 2 replaces the reset 2 << 2, so 0x0408
    // becomes 0x040C.
    QTest::newRow("8154 ldd_pw 7") << "RKX8154" << "laser_diode_driver" << "ldd_pw" << 7u << 3u << 0x040Cu;
    // ldd_bias keeps 3 bits of 0xF, and 7 << 11 on top of 0x0408 gives 0x3C08.
    QTest::newRow("8154 ldd_bias 0xf") << "RKX8154" << "laser_diode_driver" << "ldd_bias" << 0xFu << 7u << 0x3C08u;
    // laser_cnts_perfrm is the register's only field, 18 bits under the mask 0x3FFFF, so field and
    // value agree: 4000000 is cut to 67840.
    QTest::newRow("8154 frame count 4000000")
        << "RKX8154" << "laser_cnts_perfrm" << "laser_cnts_perfrm" << 4000000u << (4000000u & 0x3FFFF)
        << (4000000u & 0x3FFFF);
    // ctd_coef1 is 8 bits at bit 8, next to a field that resets to 0, so 0xFF lands as 0xFF00.
    QTest::newRow("8203 ctd_coef1 0x1ff") << "VNQ8203" << "ctd_coef_wr_0_1" << "ctd_coef1" << 0x1FFu << 0xFFu << 0xFF00u;
    QTest::newRow("8146 ldd_trim 9") << "RKV8146" << "laser_diode_driver" << "ldd_trim" << 9u << 1u << 0x0110u;
    QTest::newRow("8146 ldd_en 3") << "RKV8146" << "laser_diode_driver" << "ldd_en" << 3u << 3u << 0x0413u;
    QTest::newRow("8162 ldd_trim 0xff") << "RKX8162" << "laser_diode_driver" << "ldd_trim" << 0xFFu << 7u << 0x0700u;
    QTest::newRow("8162 mhalt 1") << "RKX8162" << "mcr" << "mhalt" << 1u << 1u << 0x0100u;
}

void TestRegisterMaps::setField_storesCutValue()
{
    QFETCH(QString, key);
    QFETCH(QString, field);
    QFETCH(quint32, input);
    QFETCH(quint32, stored);
    QFETCH(quint32, value);
    RegisterBase *reg = m_suite->getRegister(key);
    QVERIFY(reg);
    reg->setField(field, input);
    QCOMPARE(reg->field(field), stored);
    QCOMPARE(reg->value(), value);
}

void TestRegisterMaps::fieldNameEntries_data()
{
    addChipColumn();
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("words");
    QTest::addColumn<QStringList>("entries");
    // Field names follow the table's field order, not string order; laser_diode_driver lists
    // ldd_en and ldd_mode before ldd_drv.
    QTest::newRow("8154 tdc_data_2") << "RKX8154" << "tdc_data_2" << 0x88 << 2
        << QStringList{"tdc_data_2.tdc_coarse_cop", "tdc_data_2.tdc_fine_cop", "tdc_data_2.tdc_eoc_cop"};
    // Array instances put their own key in front of the class's field name, so hist_cal_result1_6
    // owns hist_cal_result1_6.hist_cal_result1.
    QTest::newRow("8154 hist_cal_result1_6") << "RKX8154" << "hist_cal_result1_6" << 0x3A << 1
        << QStringList{"hist_cal_result1_6.hist_cal_result1"};
    QTest::newRow("8154 tdc_scale_cfg_3") << "RKX8154" << "tdc_scale_cfg_3" << 0xD0 << 2
        << QStringList{"tdc_scale_cfg_3.map_scale_cfg", "tdc_scale_cfg_3.zoom_scale_cfg"};
    QTest::newRow("8154 sub_fix") << "RKX8154" << "sub_fix" << 0x9A << 1
        << QStringList{"sub_fix.cop_va_fix_scale", "sub_fix.tdc_sub_fix"};
    QTest::newRow("8154 laser_diode_driver") << "RKX8154" << "laser_diode_driver" << 0x7C << 1
        << QStringList{"laser_diode_driver.ldd_en", "laser_diode_driver.ldd_mode", "laser_diode_driver.ldd_pw",
                       "laser_diode_driver.ldd_drv", "laser_diode_driver.ldd_trim", "laser_diode_driver.ldd_bias"};
    QTest::newRow("8203 adc_data_ch_3") << "VNQ8203" << "adc_data_ch_3" << 0x58 << 1
        << QStringList{"adc_data_ch_3.adc_data_ch"};
    QTest::newRow("8146 spad_unit_mask_9") << "RKV8146" << "spad_unit_mask_9" << 0x24 << 1
        << QStringList{"spad_unit_mask_9.spad_unit_mask"};
    QTest::newRow("8146 adc_data_ch_4") << "RKV8146" << "adc_data_ch_4" << 0x4A << 1
        << QStringList{"adc_data_ch_4.adc_data_ch"};
    QTest::newRow("8146 z_arix_min") << "RKV8146" << "z_arix_min" << 0xB8 << 1
        << QStringList{"z_arix_min.z_axis_min"};
    QTest::newRow("8162 hist_cal_result1_6") << "RKX8162" << "hist_cal_result1_6" << 0x3A << 1
        << QStringList{"hist_cal_result1_6.hist_cal_result1"};
    QTest::newRow("8162 spad_unit_mask_3") << "RKX8162" << "spad_unit_mask_3" << 0x44 << 1
        << QStringList{"spad_unit_mask_3.spad_unit_mask"};
}

void TestRegisterMaps::fieldNameEntries()
{
    QFETCH(QString, key);
    QFETCH(int, address);
    QFETCH(int, words);
    QFETCH(QStringList, entries);
    const RegisterBase *reg = m_suite->getRegister(key);
    QVERIFY(reg);
    QCOMPARE(int(reg->m_address), address);
    QCOMPARE(int(reg->m_width), words);
    QCOMPARE(reg->m_fieldNames, entries);
}

void TestRegisterMaps::writeValueCmd_ofFreshRegister_data()
{
    addChipColumn();
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("readText");
    QTest::addColumn<QString>("writeText");
    // The read texts differ only in address and byte count. The write texts carry each reset, with
    // 100000 sent as "a0860100" and 0x0408 as "0804".
    QTest::newRow("8154 laser_cnts_perfrm")
        << "RKX8154" << "laser_cnts_perfrm" << "04000002 0c04 0000" << "030000060c04a0860100 0000";
    QTest::newRow("8154 laser_diode_driver")
        << "RKX8154" << "laser_diode_driver" << "04000002 7c02 0000" << "030000047c020804 0000";
    QTest::newRow("8154 spad_unit_mask_1")
        << "RKX8154" << "spad_unit_mask_1" << "04000002 4002 0000" << "030000044002ffff 0000";
    // fps_cycles resets to 821045, which is 0x000C8735 in eight digits and is sent as "35870c00".
    QTest::newRow("8162 fps_cycles") << "RKX8162" << "fps_cycles" << "04000002 0c04 0000" << "030000060c0435870c00 0000";
}

void TestRegisterMaps::writeValueCmd_ofFreshRegister()
{
    QFETCH(QString, key);
    QFETCH(QString, readText);
    QFETCH(QString, writeText);
    const RegisterBase *reg = m_suite->getRegister(key);
    QVERIFY(reg);
    // readValueCmd reads the register's own address, two bytes per word.
    QCOMPARE(reg->readCmd(reg->m_address, 2 * reg->m_width), readText);
    QCOMPARE(reg->readValueCmd(), readText);
    QCOMPARE(reg->writeValueCmd(), writeText);
}

void TestRegisterMaps::missingKeys_findNothing_data()
{
    addChipColumn();
    QTest::addColumn<QString>("key");
    // Keys that must miss: field names, miscased keys, array class names, instances past the last
    // one, keys of another chip, and the empty key.
    const struct { const char *chip, *key; } cases[] = {
        {"RKX8154", "tdc_sub_fix"}, {"RKX8154", "Laser_diode_driver"}, {"RKX8154", "tdc_data"},
        {"RKX8154", "hist_cal_result0_7"}, {"RKX8154", ""},
        {"VNQ8203", "adc_data_ch"}, {"VNQ8203", "adc_data_ch_5"}, {"VNQ8203", "ctd_coef"},
        {"RKV8146", "spad_unit_mask"}, {"RKV8146", "spad_unit_mask_10"}, {"RKV8146", "adc_data_ch_5"},
        {"RKV8146", "z_axis_max"},
        {"RKX8162", "spad_unit_mask_4"}, {"RKX8162", "spad_unit_mask_7"}, {"RKX8162", "MCR"},
    };
    for (const auto &c : cases)
        QTest::addRow("%s '%s'", c.chip, c.key) << QString::fromLatin1(c.chip) << QString::fromLatin1(c.key);
}

void TestRegisterMaps::missingKeys_findNothing()
{
    QFETCH(QString, key);
    // A failed lookup must add neither a key nor a null register, so both lists are checked
    // afterwards.
    const QStringList before = m_suite->getRegisterNames();
    QVERIFY(!m_suite->getRegister(key));
    QCOMPARE(m_suite->getRegisterNames(), before);
    QVERIFY(!m_suite->getRegisters().contains(nullptr));
}

QTEST_GUILESS_MAIN(TestRegisterMaps)
#include "tst_registermaps.moc"
