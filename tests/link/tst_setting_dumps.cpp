// The system-setting records' named fields and their dump texts.
#include "KaeMessageCatcher.h"
#include "KaeSystemSettings.h"

#include <QtTest>

namespace {

// The one message a dump writes.
template<typename F>
QString dumpOf(F dump)
{
    // The inner scope ends the catcher's lifetime right after dump() runs, so its texts are copied
    // out while it still exists and nothing logged later is counted.
    QStringList messages;
    {
        const KaeMessageCatcher catcher;
        dump();
        messages = catcher.texts();
    }
    // When the dump wrote no message or several, the result is a text such as "0 messages" or "3
    // messages"; it cannot equal an expected dump, so a failing QCOMPARE shows the count instead
    // of one of the texts.
    return messages.size() == 1 ? messages.at(0) : QStringLiteral("%1 messages").arg(messages.size());
}

// Expected head of both RKX dumps at their initial values: a leading empty line, then 27 field
// lines, each ending in "\r\n". The cscal and zoom_cscal_deno lines keep a space before the line
// end.
const char *const Rkx8173Initial =
    "\r\n"
    "   .cscal              = 16; \r\n"
    "   .zoom_cscal_deno    = 1; \r\n"
    "   .cal_num            = 10;\r\n"
    "   .ldd_mode           = 0;\r\n"
    "   .ldd_pw             = 2;\r\n"
    "   .ldd_drv            = 1;\r\n"
    "   .ldd_trim           = 3;\r\n"
    "   .laser_cyc_act      = 15;\r\n"
    "   .sa_sub_fix         = 0;\r\n"
    "   .sa_sub_scale       = 7;\r\n"
    "   .sa_fpt_range       = 127;\r\n"
    "   .sa_bgf_range       = 0;\r\n"
    "   .tdc_sub_fix        = 2;\r\n"
    "   .va_fix_scale       = 46;\r\n"
    "   .tdc_en             = 1;\r\n"
    "   .va_scale           = 0;\r\n"
    "   .stop_gate_mode     = 0;\r\n"
    "   .stop_gate          = 0;\r\n"
    "   .stop_gate_max      = 17;\r\n"
    "   .laser_rand_period  = 0;\r\n"
    "   .zone_sel           = 0;\r\n"
    "   .cop_csum_min       = 5;\r\n"
    "   .cop_sp_peak_min    = 100;\r\n"
    "   .cop_sa_range       = 1023;\r\n"
    "   .va_mod_range       = 1023;\r\n"
    "   .fps                = 30;\r\n"
    "   .fre                = 5000000;\r\n";

// The nine spad_set lines shared by both RKX dumps. In the RKX8186 dump they follow the
// vol_ref_offset line, as dump_initialRecords assembles it.
const char *const UnitWords8 =
    "   .spad_set.spad_mode = 1;\r\n"
    "   .spad_set.spad_uint_deal[0] = 0;\r\n"
    "   .spad_set.spad_uint_deal[1] = 0;\r\n"
    "   .spad_set.spad_uint_deal[2] = 0;\r\n"
    "   .spad_set.spad_uint_deal[3] = 0;\r\n"
    "   .spad_set.spad_uint_deal[4] = 64;\r\n"
    "   .spad_set.spad_uint_deal[5] = 0;\r\n"
    "   .spad_set.spad_uint_deal[6] = 0;\r\n"
    "   .spad_set.spad_uint_deal[7] = 0;\r\n";

// Whole expected RKV8146 dump at its initial values: config_boot first, tdc_en written in hex, ten
// unit words, and no fit table.
const char *const Rkv8146Initial =
    "\r\n"
    "   .config_boot        = 0;\r\n"
    "   .cscal              = 31; \r\n"
    "   .cal_num            = 10;\r\n"
    "   .ldd_mode           = 0;\r\n"
    "   .ldd_pw             = 2;\r\n"
    "   .ldd_drv            = 1;\r\n"
    "   .ldd_trim           = 3;\r\n"
    "   .laser_cyc_act      = 15;\r\n"
    "   .sa_sub_fix0        = 0;\r\n"
    "   .sa_sub_fix1        = 0;\r\n"
    "   .sa_sub_fix_range   = 0;\r\n"
    "   .sa_sub_avg_num     = 0;\r\n"
    "   .sa_sub_scale       = 7;\r\n"
    "   .sa_fpt_range       = 127;\r\n"
    "   .sa_bgf_range       = 0;\r\n"
    "   .tdc_sub_fix        = 2;\r\n"
    "   .va_fix_scale       = 46;\r\n"
    "   .tdc_en             = 0x0001;\r\n"
    "   .va_scale           = 10;\r\n"
    "   .stop_gate_mode     = 0;\r\n"
    "   .stop_gate          = 0;\r\n"
    "   .stop_gate_max      = 17;\r\n"
    "   .laser_rand_period  = 0;\r\n"
    "   .zone_sel           = 0;\r\n"
    "   .cop_csum_min       = 5;\r\n"
    "   .cop_sp_peak_min    = 100;\r\n"
    "   .cop_sa_range       = 1023;\r\n"
    "   .va_mod_range       = 1023;\r\n"
    "   .spad_vol_integer   = 28;\r\n"
    "   .spad_vol_fraction  = 100;\r\n"
    "   .fps                = 30;\r\n"
    "   .fre                = 5000000;\r\n"
    "   .spad_set.spad_mode = 1;\r\n"
    "   .spad_set.spad_uint_deal[0] = 0;\r\n"
    "   .spad_set.spad_uint_deal[1] = 0;\r\n"
    "   .spad_set.spad_uint_deal[2] = 0;\r\n"
    "   .spad_set.spad_uint_deal[3] = 0;\r\n"
    "   .spad_set.spad_uint_deal[4] = 64;\r\n"
    "   .spad_set.spad_uint_deal[5] = 0;\r\n"
    "   .spad_set.spad_uint_deal[6] = 0;\r\n"
    "   .spad_set.spad_uint_deal[7] = 0;\r\n"
    "   .spad_set.spad_uint_deal[8] = 0;\r\n"
    "   .spad_set.spad_uint_deal[9] = 0;\r\n";

// Bytes where neighbouring fields differ, so a line showing another field's value shows up.
QByteArray patternBytes(int size)
{
    // Each byte is i * 37 + 11, cut to a char: i = 0 gives 11, i = 1 gives 48, i = 2 gives 85.
    // Neighbouring bytes always differ, so a field read from the wrong offset shows a different
    // value.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 37 + 11);
    return bytes;
}

// Each dump line's value by the field it names: "name" or "name[index]" as fields() lists
// them, the fit table's columns as "rkx8186_fit_par.start[i]" and the like.
QMap<QString, double> dumpValues(const QString &text)
{
    // A plain line: three spaces, a dot, a name with no spaces (dots and brackets allowed, as in
    // "spad_set.spad_uint_deal[4]"), padding, "= ", the value and ";". The name captured is
    // already in the form checkDumpShowsEveryField builds from fields().
    static const QRegularExpression plain(QStringLiteral("^   \\.(\\S+) *= (\\S+);$"));
    // A fit-table line carries four values. Its B column has no space after the colon, so the
    // pattern must match that exactly.
    static const QRegularExpression fit(
        QStringLiteral("^   \\.rkx8186_fit_par\\[(\\d+)\\] = start: (\\S+) end: (\\S+) K: (\\S+) B:(\\S+) ;$"));
    QMap<QString, double> values;
    // Splitting on "\r\n" leaves an empty first piece (the leading blank line) and an empty last
    // piece; neither matches a pattern, so both are skipped.
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        // Removes one trailing space, such as the one after "cscal = 16;", so that the
        // "$"-anchored patterns still match.
        const QString trimmed = line.endsWith(QLatin1Char(' ')) ? line.chopped(1) : line;
        // A fit line becomes four keys, for example "rkx8186_fit_par.K[3]", which is the
        // name-and-index form fields() uses for the table's columns.
        QRegularExpressionMatch m = fit.match(trimmed);
        if (m.hasMatch()) {
            const QString index = QStringLiteral("[%1]").arg(m.captured(1));
            values.insert(QStringLiteral("rkx8186_fit_par.start") + index, m.captured(2).toDouble());
            values.insert(QStringLiteral("rkx8186_fit_par.end") + index, m.captured(3).toDouble());
            values.insert(QStringLiteral("rkx8186_fit_par.K") + index, m.captured(4).toDouble());
            values.insert(QStringLiteral("rkx8186_fit_par.B") + index, m.captured(5).toDouble());
            continue;
        }
        m = plain.match(trimmed);
        if (m.hasMatch()) {
            const QString number = m.captured(2);
            values.insert(m.captured(1), number.startsWith(QLatin1String("0x")) ? double(number.mid(2).toUInt(nullptr, 16))
                                                                              : number.toDouble());
        }
    }
    // QMap::insert replaces an existing key, so a field dumped twice leaves fewer keys than lines,
    // and the size check in checkDumpShowsEveryField catches it.
    return values;
}

// Parses the one dump message and requires one distinct key per entry of record.fields(). Each key
// is "name", or "name[index]" when the index is 0 or more, and each value must be equal as a
// double.
template<typename Record, typename Dump>
void checkDumpShowsEveryField(const Record &record, Dump dump)
{
    const QMap<QString, double> shown = dumpValues(dumpOf(dump));
    const QVector<KaeSettingField> fields = record.fields();
    // The count is compared first: a line naming a field that fields() does not list, or a field
    // missing from the dump, changes the size.
    QCOMPARE(shown.size(), fields.size());
    for (const KaeSettingField &f : fields) {
        const QString key = f.index < 0 ? QString::fromLatin1(f.name) : QStringLiteral("%1[%2]").arg(f.name).arg(f.index);
        QVERIFY2(shown.contains(key), qPrintable(key));
        // The comparison is exact, so every float in the record must be one the dump's formatting
        // writes without rounding; dump_everyLineShowsItsField sets its floats for that reason.
        QVERIFY2(shown.value(key) == f.value, qPrintable(QStringLiteral("%1: %2, not %3").arg(key).arg(shown.value(key)).arg(f.value)));
    }
}

} // namespace

// Qt Test runs each private slot below as a separate test function, in the order they are
// declared.
class TestSettingDumps : public QObject
{
    Q_OBJECT
private slots:
    void dump_initialRecords();
    void dump_rkx8186FitTableAndNumberFormats();
    void dump_rkv8146MarkerInDecimal();
    void dump_everyLineShowsItsField();
    void fields_byNameAndIndex();
};

void TestSettingDumps::dump_initialRecords()
{
    // Default-constructed records must dump their initial values. The RKX8186 text is the RKX8173
    // head, then vol_ref_offset, the shared spad lines and the fit table.
    const rkx8173_par_config rkx8173;
    QCOMPARE(dumpOf([&] { rkx8173.dumpRkx8173SystemSetting(); }),
             QString::fromLatin1(Rkx8173Initial) + QLatin1String(UnitWords8));

    // The fit table at its initial values: ten rows, all four columns zero.
    QString fit;
    for (int i = 0; i < 10; ++i)
        fit += QStringLiteral("   .rkx8186_fit_par[%1] = start: 0 end: 0 K: 0 B:0 ;\r\n").arg(i);
    const rkx8186_par_config rkx8186;
    QCOMPARE(dumpOf([&] { rkx8186.dumpRkx8186SystemSetting(); }),
             QString::fromLatin1(Rkx8173Initial) + QLatin1String("   .vol_ref_offset     = 460;\r\n")
                 + QLatin1String(UnitWords8) + fit);

    const rkv8146_par_config rkv8146;
    QCOMPARE(dumpOf([&] { rkv8146.dumpRkv8146SystemSetting(); }), QString::fromLatin1(Rkv8146Initial));
}

void TestSettingDumps::dump_rkx8186FitTableAndNumberFormats()
{
    rkx8186_par_config r;
    // 2.75 is exact in binary, so the dump must print it as "2.75".
    r.zoom_cscal_deno = 2.75f;
    r.rkx8186_fit_par[0] = {1, 65535, 0.5f, -3.0f};
    // A large K and a small B check exponent notation, "1.25e+06" and "1e-05".
    r.rkx8186_fit_par[9] = {7, 8, 1.25e6f, 1e-5f};
    // The largest 32-bit unsigned value must print in full, with no sign and no exponent.
    r.fre = 4294967295u;
    const QStringList lines = dumpOf([&] { r.dumpRkx8186SystemSetting(); }).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(2), QStringLiteral("   .zoom_cscal_deno    = 2.75; "));
    QVERIFY(lines.contains(QStringLiteral("   .fre                = 4294967295;")));
    // Index 38 traced: 0 is empty, 1–27 are the head fields, 28 is vol_ref_offset, 29–37 are the
    // nine spad lines, so fit row 0 is at 38 and row 9 at 47.
    QCOMPARE(lines.value(38), QStringLiteral("   .rkx8186_fit_par[0] = start: 1 end: 65535 K: 0.5 B:-3 ;"));
    QCOMPARE(lines.value(47), QStringLiteral("   .rkx8186_fit_par[9] = start: 7 end: 8 K: 1.25e+06 B:1e-05 ;"));
    // 48 text lines plus the empty piece after the final "\r\n" give 49.
    QCOMPARE(lines.size(), 49);  // the text ends with a line end
}

void TestSettingDumps::dump_rkv8146MarkerInDecimal()
{
    rkv8146_par_config r;
    r.config_boot = rkv8146_par_config::PermanentSaveMarker;
    // tdc_en is written as "0x" and four lowercase hex digits, so 0xABC must appear as "0x0abc".
    // The marker, by contrast, is written in decimal.
    r.tdc_en = 0xABC;
    const QString text = dumpOf([&] { r.dumpRkv8146SystemSetting(); });
    QVERIFY(text.contains(QStringLiteral("   .config_boot        = %1;\r\n").arg(rkv8146_par_config::PermanentSaveMarker)));
    QVERIFY(text.contains(QStringLiteral("   .tdc_en             = 0x0abc;\r\n")));
}

void TestSettingDumps::dump_everyLineShowsItsField()
{
    rkv8146_par_config rkv8146;
    // fromBytes fills the record from a buffer of exactly the record's Size and must accept it, so
    // every field takes a pattern value.
    QVERIFY(rkv8146_par_config::fromBytes(patternBytes(rkv8146_par_config::Size), &rkv8146));
    checkDumpShowsEveryField(rkv8146, [&] { rkv8146.dumpRkv8146SystemSetting(); });

    // Floats get values that "%g" writes exactly.
    rkx8173_par_config rkx8173;
    QVERIFY(rkx8173_par_config::fromBytes(patternBytes(rkx8173_par_config::Size), &rkx8173));
    // 0.375 is 3/8, exact in binary. Float bits taken from pattern bytes could need more digits
    // than the dump writes.
    rkx8173.zoom_cscal_deno = 0.375f;
    checkDumpShowsEveryField(rkx8173, [&] { rkx8173.dumpRkx8173SystemSetting(); });

    rkx8186_par_config rkx8186;
    QVERIFY(rkx8186_par_config::fromBytes(patternBytes(rkx8186_par_config::Size), &rkx8186));
    rkx8186.zoom_cscal_deno = 0.375f;
    // K and B get exact values that differ for each row. start and end keep their whole-number
    // pattern values.
    for (int i = 0; i < rkx8186_par_config::FitCount; ++i) {
        rkx8186.rkx8186_fit_par[i].k = 1.5f + i;
        rkx8186.rkx8186_fit_par[i].b = -0.25f - i;
    }
    checkDumpShowsEveryField(rkx8186, [&] { rkx8186.dumpRkx8186SystemSetting(); });
}

void TestSettingDumps::fields_byNameAndIndex()
{
    rkx8186_par_config r;
    // setField takes a name, an index (-1 for a field that is not an array) and a value, and
    // returns whether the field was found.
    QVERIFY(r.setField("spad_set.spad_uint_deal", 7, 0xBEEF));
    QVERIFY(r.setField("rkx8186_fit_par.K", 3, 2.5));
    // 300 is over the field's range; the call still succeeds and stores 255, as checked below.
    QVERIFY(r.setField("ldd_pw", -1, 300));  // cut to the field's range
    QVERIFY(!r.setField("no_such_field", -1, 1));
    // RKX8186 has eight unit words, 0–7, so index 8 is refused.
    QVERIFY(!r.setField("spad_set.spad_uint_deal", 8, 1));
    QCOMPARE(int(r.spad_set.spad_uint_deal[7]), 0xBEEF);
    QCOMPARE(float(r.rkx8186_fit_par[3].k), 2.5f);
    QCOMPARE(int(r.ldd_pw), 255);

    // v is preset so that the failing reads below can be shown to leave it unchanged.
    double v = -1;
    QVERIFY(r.field("ldd_pw", -1, &v));
    QCOMPARE(v, 255.0);
    QVERIFY(r.field("rkx8186_fit_par.K", 3, &v));
    QCOMPARE(v, 2.5);
    QVERIFY(r.field("spad_set.spad_uint_deal", 7, &v));
    QCOMPARE(v, double(0xBEEF));
    v = -1;
    QVERIFY(!r.field("no_such_field", -1, &v));
    QVERIFY(!r.field("spad_set.spad_uint_deal", 8, &v));
    // An array field read with index -1 fails; array fields always need an index.
    QVERIFY(!r.field("spad_set.spad_uint_deal", -1, &v));
    QCOMPARE(v, -1.0);  // untouched

    const QVector<KaeSettingField> fields = r.fields();
    // 27 head fields, spad_mode, 8 unit words, 10 fit rows × 4 columns, and vol_ref_offset: 77
    // entries.
    QCOMPARE(fields.size(), 27 + 1 + 8 + 40 + 1);
    QCOMPARE(QLatin1String(fields.first().name), QLatin1String("cscal"));
    // In fields(), vol_ref_offset comes last, although the dump writes it before the spad lines.
    // Its initial value is 460.
    QCOMPARE(QLatin1String(fields.last().name), QLatin1String("vol_ref_offset"));
    QCOMPARE(fields.last().value, 460.0);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestSettingDumps)
#include "tst_setting_dumps.moc"
