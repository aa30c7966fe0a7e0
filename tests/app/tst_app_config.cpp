/*
 * Checks the config.ini reader and writer: KaeIniFile's parsing, sorted saving and typed reads,
 * and KaeConfig's load, save, getters and setters. Each test works on files in the current
 * directory, and init clears the global configIni store and deletes config.ini, so no row sees an
 * earlier row's state. A file that exists but is refused must merge nothing and never be
 * overwritten, and a missing file is never created. Warnings about values a getter uses other than
 * written are caught and must appear once per key.
 */
#include "KaeConfig.h"
#include "KaeIniFile.h"
#include "KaeMessageCatcher.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>

namespace {

// When a check fails, QVERIFY and QCOMPARE return from this helper only: the test is marked
// failed, but the caller carries on.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A file that cannot be opened reads as the text <missing>, which matches none of the expected
// contents.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The map as text: [section]key=value|key=value ... in map order
QByteArray dump(const KaeIniFile &ini)
{
    QByteArray out;
    for (const auto &[name, keys] : ini.sections()) {
        // Names are std::string and may hold any bytes, so they are copied with their length
        // rather than as C strings.
        out += '[' + QByteArray(name.data(), int(name.size())) + ']';
        QByteArrayList pairs;
        for (const auto &[key, value] : keys)
            pairs << QByteArray(key.data(), int(key.size())) + '=' + QByteArray(value.data(), int(value.size()));
        out += pairs.join('|');
    }
    return out;
}

} // namespace

// Qt Test runs the slots in declaration order and calls init before each one; every *_data slot
// supplies the rows of the test with the same name.
class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void load_keepsWhatIsValid_data();
    void load_keepsWhatIsValid();
    void load_survivesJunkAndVeryLongLines();
    void save_writesSortedMapAndReloadsIt();
    void typedReads_wholeNumbersAndExactTrue();
    void save_neverOverwritesFileThatExistedButCouldNotBeRead();
    void unreadableFile_loadsNothingAndIsNeverOverwritten_data();
    void unreadableFile_loadsNothingAndIsNeverOverwritten();
    void otherEncodings_readOnlyInComments_data();
    void otherEncodings_readOnlyInComments();
    void save_inPlaceWhereTheFolderTakesNoNewFile_data();
    void save_inPlaceWhereTheFolderTakesNoNewFile();
    void missingConfig_isNeitherLoadedNorCreated();

    void getters_giveDefaultsOnEmptyStore();
    void setters_storeTextThatGettersReadBack_data();
    void setters_storeTextThatGettersReadBack();
    void numbers_readAndWrittenInCLocaleUnderGermanLocale();
    void valuesUsedOtherThanWritten_warnedOnceAndKeptInTheFile_data();
    void valuesUsedOtherThanWritten_warnedOnceAndKeptInTheFile();
};

void TestConfig::init()
{
    // The store is global, so a row's load, set or save would otherwise start from the previous
    // row's settings.
    configIni = KaeIniFile();
    QFile::remove(QStringLiteral("config.ini"));
}

void TestConfig::load_keepsWhatIsValid_data()
{
    // Each row holds raw file bytes and the dump expected after loading them. Together the rows
    // show the parser's rules: blanks around keys, values and headers are trimmed, '#' and ';'
    // start comments, every '=' inside a value is removed, keys without values, empty keys and
    // lines before any header are dropped, and a section left with no key is absent.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("blanks around = and ; comment") << QByteArray("[LineChart]\nFPS = 25 ; frames per second\n")
                                                   << QByteArray("[LineChart]FPS=25");
    QTest::newRow("# cuts a value") << QByteArray("[S]\nPath=C:\\data#old\n") << QByteArray("[S]Path=C:\\data");
    QTest::newRow("every = is dropped") << QByteArray("[S]\na=b=c\nx==1\n") << QByteArray("[S]a=bc|x=1");
    QTest::newRow("header trimmed") << QByteArray("[ Sample ]\nk=v\n") << QByteArray("[Sample]k=v");
    QTest::newRow("unclosed header is a key line") << QByteArray("[NewSection]\n[Sample\n")
                                                   << QByteArray("[NewSection]");
    QTest::newRow("key without value creates section only") << QByteArray("[NewSection]\nMask=\nflag\n")
                                                            << QByteArray("[NewSection]");
    QTest::newRow("empty key") << QByteArray("[S]\n=5\n") << QByteArray("[S]");
    QTest::newRow("lines before first header ignored") << QByteArray("k=v\n[S]\nx=1\n") << QByteArray("[S]x=1");
    QTest::newRow("comments alone") << QByteArray("# settings\n; none yet\n\n") << QByteArray("");
    QTest::newRow("comments alone, CRLF") << QByteArray("# settings\r\n; none yet\r\n\r\n") << QByteArray("");
    QTest::newRow("header alone creates nothing") << QByteArray("[Empty]\n; note\n\n") << QByteArray("");
    QTest::newRow("empty header stops keys") << QByteArray("[S]\na=1\n[ ]\nb=2\n") << QByteArray("[S]a=1");
    QTest::newRow("CRLF like LF") << QByteArray("[S]\r\nk=v\r\nw = x \r\n") << QByteArray("[S]k=v|w=x");
    // Only CRLF counts as a line end besides LF, so a lone CR stays inside the value.
    QTest::newRow("lone CR stays in the line") << QByteArray("[S]\nk=a\rb\n") << QByteArray("[S]k=a\rb");
    // A vertical tab is not trimmed and stays in the key, which then sorts before k because its
    // byte value is lower.
    QTest::newRow("tabs are blanks, vertical tab is not") << QByteArray("[S]\n\tk\t=\tv \n\vw=1\n")
                                                          << QByteArray("[S]\vw=1|k=v");
    QTest::newRow("byte-order mark before first header") << QByteArray("\xEF\xBB\xBF[S]\nk=v\n")
                                                         << QByteArray("[S]k=v");
    QTest::newRow("last line without line end") << QByteArray("[S]\nk=v") << QByteArray("[S]k=v");
    QTest::newRow("later duplicate wins, headers merge")
        << QByteArray("[S]\na=1\n[T]\nb=2\n[S]\na=3\nc=4\n") << QByteArray("[S]a=3|c=4[T]b=2");
    QTest::newRow("UTF-8 passes through") << QByteArray("[Registers]\nfields=名.字段\n")
                                          << QByteArray("[Registers]fields=名.字段");
}

void TestConfig::load_keepsWhatIsValid()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    writeFile(QStringLiteral("t.ini"), file);
    KaeIniFile ini;
    // load returns true even for files that keep nothing, such as comments alone.
    QVERIFY(ini.load("t.ini"));
    QCOMPARE(dump(ini), expected);
}

void TestConfig::load_survivesJunkAndVeryLongLines()
{
    // Text junk: printable characters, Chinese, brackets and '=' in random lines.
    const QStringList pieces = {"a", "Z", " ", "\t", "=", "[", "]", "#", ";", "\n", "\r\n", "值", "9"};
    QString text;
    // The fixed seed makes the junk identical on every run, so a failure repeats.
    QRandomGenerator rng(7);
    for (int i = 0; i < 100000; ++i)
        text += pieces.at(rng.bounded(pieces.size()));
    const QByteArray junk = text.toUtf8();
    // Four MiB of 'v' is used both as a value, which must come back whole, and as a section name.
    const QByteArray longValue(4 * 1024 * 1024, 'v');
    writeFile(QStringLiteral("t.ini"),
              junk + "\n[Good]\nkey=" + longValue + "\n" + junk + "\n[Good]\nother = 1\n[" + longValue + "]\n");
    KaeIniFile ini;
    QVERIFY(ini.load("t.ini"));
    QCOMPARE(ini.getString("Good", "key", "").size(), std::size_t(longValue.size()));
    // The second [Good] header reopens the section after whatever headers the junk opened, so
    // other=1 lands beside key.
    QCOMPARE(ini.getInt("Good", "other", -1), 1);
    // Whatever the junk produced, every kept key and value is non-empty and trimmed at the ends
    // checked here.
    for (const auto &[name, keys] : ini.sections()) {
        for (const auto &[key, value] : keys) {
            QVERIFY(!key.empty() && !value.empty());
            QVERIFY(key.front() != ' ' && key.back() != ' ' && value.front() != ' ' && value.back() != '\t');
        }
    }
}

void TestConfig::save_writesSortedMapAndReloadsIt()
{
    writeFile(QStringLiteral("config.ini"),
              "# settings\n[b]\nz=1\n[ABD]\nk=3\n[ABC]\nk=1\n[ABCD]\nk=2\n[A]\nb=2\na=1\n[9]\nx=1\n");
    KaeIniFile ini;
    QVERIFY(ini.load("config.ini"));
    // An empty key and value leave a section with no key: it is saved as a bare header but is not
    // recreated on reload.
    ini.setValue("Bare", "", "");
    QVERIFY(ini.save());
    // Sections and keys sort by byte value: digits first, then upper case with ABC before ABCD
    // before ABD, and lower-case b last. Every section ends with a blank line, and the leading
    // comment is not kept.
    const QByteArray expected = "[9]\nx=1\n\n[A]\na=1\nb=2\n\n[ABC]\nk=1\n\n[ABCD]\nk=2\n\n[ABD]\nk=3\n\n"
                                "[Bare]\n\n[b]\nz=1\n\n";
    QCOMPARE(readFile(QStringLiteral("config.ini")), expected);
    QCOMPARE(QDir().entryList({QStringLiteral("config.ini*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.ini")}); // no temporary file left behind

    KaeIniFile again;
    QVERIFY(again.load("config.ini")); // the bare header is not recreated
    QCOMPARE(dump(again), QByteArray("[9]x=1[A]a=1|b=2[ABC]k=1[ABCD]k=2[ABD]k=3[b]z=1"));
}

void TestConfig::typedReads_wholeNumbersAndExactTrue()
{
    writeFile(QStringLiteral("t.ini"), "[S]\nShowMenuBar=TRUE\nOn=true\nFPS=abc\nNeg=-12\nNegXyz=-12xyz\n"
                                       "Big=99999999999\nCut=-2.9\nD=1e3\nDx=1e3x\nF=2.5\nNotD=abc\n");
    KaeIniFile ini;
    QVERIFY(ini.load("t.ini"));
    // Only the exact text true reads as true; TRUE gives false, not the default.
    QCOMPARE(ini.getBool("S", "ShowMenuBar", true), false);
    QCOMPARE(ini.getBool("S", "On", false), true);
    QCOMPARE(ini.getBool("S", "Missing", true), true);
    // Text that is not a number gives the default, and so does a number followed by letters, such
    // as -12xyz.
    QCOMPARE(ini.getInt("S", "FPS", 10), 10);
    QCOMPARE(ini.getInt("S", "Missing", 10), 10);
    QCOMPARE(ini.getInt("Nope", "FPS", 10), 10);
    QCOMPARE(ini.getInt("S", "Neg", 0), -12);
    QCOMPARE(ini.getInt("S", "NegXyz", 5), 5);
    // Numbers beyond int saturate at its maximum, -2.9 is cut toward zero to -2, and 1e3 reads as
    // 1000 in getInt as well as in getDouble.
    QCOMPARE(ini.getInt("S", "Big", 0), std::numeric_limits<int>::max());
    QCOMPARE(ini.getInt("S", "Cut", 0), -2);
    QCOMPARE(ini.getInt("S", "D", 0), 1000);
    QCOMPARE(ini.getDouble("S", "D", 0), 1000.0);
    // getDouble also refuses partial numbers: 1e3x gives the default 7.
    QCOMPARE(ini.getDouble("S", "Dx", 7), 7.0);
    QCOMPARE(ini.getDouble("S", "F", 0), 2.5);
    QCOMPARE(ini.getDouble("S", "NotD", 7), 7.0);
    QCOMPARE(ini.getDouble("S", "Missing", 7), 7.0);
    QCOMPARE(ini.getString("S", "Missing", "dflt"), std::string("dflt"));
    QVERIFY(ini.sections().count("Nope") == 0); // reads never insert
}

void TestConfig::save_neverOverwritesFileThatExistedButCouldNotBeRead()
{
    // a directory stands in for an unreadable file (permissions do not stop root)
    QVERIFY(QDir().mkdir(QStringLiteral("config.ini")));
    // After a load that failed on an existing path, save must refuse even though a readable file
    // stands there by the time it is called.
    QVERIFY(!KaeConfig::load(QStringLiteral("config.ini")));
    QVERIFY(QDir().rmdir(QStringLiteral("config.ini")));
    writeFile(QStringLiteral("config.ini"), "[LineChart]\nFPS=30\n");

    KaeConfig::setLineChartFPS(5);
    // The refused save leaves FPS=30 in the file instead of the 5 that was set.
    QVERIFY(!KaeConfig::save());
    QCOMPARE(readFile(QStringLiteral("config.ini")), QByteArray("[LineChart]\nFPS=30\n"));
}

void TestConfig::unreadableFile_loadsNothingAndIsNeverOverwritten_data()
{
    // Every row is a config.ini that KaeConfig::load must refuse. The rows cover line ends,
    // encodings, stray bytes and key lines outside any section: files that exist but whose
    // settings cannot be taken as written.
    QTest::addColumn<QByteArray>("file");
    const QByteArray settings = "[LineChart]\nFPS=30\nPrecision=2\n";
    QTest::newRow("CR-only line ends") << QByteArray(settings).replace('\n', '\r');
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(QString(settings).utf16()),
                                               settings.size() * 2);
    // Puts a NUL before each ASCII byte, the way big-endian UTF-16 stores that text.
    QTest::newRow("UTF-16 big-endian without mark") << [&] {
        QByteArray out;
        for (char c : settings)
            out.append('\0').append(c);
        return out;
    }();
    QByteArray binary;
    // Fixed seed: the same 5000 random bytes on every run.
    QRandomGenerator rng(3);
    for (int i = 0; i < 5000; ++i)
        binary += char(rng.bounded(256));
    QTest::newRow("binary junk") << binary;
    QTest::newRow("one huge line") << QByteArray("FPS=") + QByteArray(4 * 1024 * 1024, '7');
    // The explicit length keeps the bytes after the embedded NUL, which the C-string constructor
    // would cut off.
    QTest::newRow("NUL byte in a value") << QByteArray("[LineChart]\nFPS=3\0 0\n", 20);
    QTest::newRow("Latin-1 text") << QByteArray("[LineChart]\nFPS=30\nName=caf\xE9\n");
    // With no LF anywhere, the whole file is one line starting with '#' and would parse as a
    // single comment; it must still be refused.
    QTest::newRow("comment hiding CR-only lines") << QByteArray("# settings\r") + QByteArray(settings).replace('\n', '\r');
    // KaeIniFile alone drops key lines before any header, as the load rows show, but KaeConfig
    // refuses the whole file.
    QTest::newRow("key lines without a section") << QByteArray("FPS=30\nPrecision=2\n");
}

// An unreadable file merges nothing, and no save writes over it (the exit save included).
void TestConfig::unreadableFile_loadsNothingAndIsNeverOverwritten()
{
    QFETCH(QByteArray, file);
    writeFile(QStringLiteral("config.ini"), file);
    QVERIFY(!KaeConfig::load(QStringLiteral("config.ini")));
    // A refused load merges nothing into the store, not even lines the parser could read.
    QVERIFY(configIni.sections().empty());
    // The warning names the file by a path ending in /config.ini and gives the reason in
    // parentheses.
    QVERIFY2(KaeConfig::loadWarning().contains(QLatin1String("/config.ini could not be read (")),
             qPrintable(KaeConfig::loadWarning()));
    // Even with a changed setting to write, save refuses and the file keeps its bytes exactly.
    KaeConfig::setLineChartFPS(5);
    QVERIFY(!KaeConfig::save());
    QCOMPARE(readFile(QStringLiteral("config.ini")), file);
}

// A file saved in GBK by an editor on a Chinese system: its comments are dropped anyway, but
// text the store would keep must be UTF-8.
void TestConfig::otherEncodings_readOnlyInComments_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("refusedLine");   // 0: read
    // Bytes that the loader must not accept as UTF-8 anywhere outside a comment.
    const QByteArray note = "\xD7\xA2\xCA\xCD";   // GBK
    const QByteArray settings = "[General]\nShowMenuBar=true\n[LineChart]\nFPS=25\n";
    // These rows put the bytes behind ';' or '#', at a line start, indented, or behind a value,
    // and each of these files loads.
    QTest::newRow("; comment line") << "; " + note + "\n" + settings << 0;
    QTest::newRow("indented # comment line") << "[General]\nShowMenuBar=true\n\t #" + note + "\n[LineChart]\nFPS=25\n"
                                             << 0;
    QTest::newRow("comment behind a value") << "[General]\nShowMenuBar=true\n[LineChart]\nFPS=25 ;" + note + "\n" << 0;
    QTest::newRow("value") << settings + "[Registers]\nfields=" + note + "\n" << 6;
    QTest::newRow("key") << settings + "[Registers]\n" + note + "=1\n" << 6;
    QTest::newRow("header") << settings + "[" + note + "]\nk=1\n" << 5;
    // A later '#' does not hide bytes before it, because those bytes would stay in the value.
    QTest::newRow("value cut by a later #") << settings + "[Registers]\nfields=" + note + "#old\n" << 6;
}

void TestConfig::otherEncodings_readOnlyInComments()
{
    QFETCH(QByteArray, file);
    QFETCH(int, refusedLine);
    const bool loads = refusedLine == 0;
    writeFile(QStringLiteral("config.ini"), file);
    // load and save either both succeed or both fail. A refused file keeps its bytes and gets an
    // exact warning naming its absolute path and the refused line.
    QCOMPARE(KaeConfig::load(QStringLiteral("config.ini")), loads);
    QCOMPARE(configIni.sections().empty(), !loads);
    KaeConfig::setLineChartPrecision(3);
    QCOMPARE(KaeConfig::save(), loads);
    if (!loads) {
        QCOMPARE(readFile(QStringLiteral("config.ini")), file);
        QCOMPARE(KaeConfig::loadWarning(),
                 QStringLiteral("%1 could not be read (line %2 is not UTF-8 text); defaults are used and the file "
                                "is left as it is")
                     .arg(QDir::current().absoluteFilePath(QStringLiteral("config.ini")))
                     .arg(refusedLine));
        return;
    }
    QCOMPARE(KaeConfig::loadWarning(), QString());
    QVERIFY(KaeConfig::getGeneralShowMenuBar());
    QCOMPARE(KaeConfig::getLineChartFPS(), 25);
    // Comments are not kept on save, and Precision=3 joins the LineChart section after FPS in key
    // order.
    QCOMPARE(readFile(QStringLiteral("config.ini")),
             QByteArray("[General]\nShowMenuBar=true\n\n[LineChart]\nFPS=25\nPrecision=3\n\n"));
}

// Runs f as an unprivileged user: root writes anywhere, so root forks a child that drops to nobody.
bool runUnprivileged(const std::function<bool()> &f)
{
    if (::geteuid() != 0)
        return f();
    const pid_t child = ::fork();
    // setgid comes first, because after setuid the process could no longer change its group. f
    // runs only if both calls worked, its result becomes the exit status, and _exit skips the exit
    // handlers inherited from the test process.
    if (child == 0)
        ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && f() ? 0 : 1);
    int status = 0;
    // True only when fork worked and the child exited normally with status 0; a child ended by a
    // signal counts as false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ino_t inode(const QString &path)
{
    struct stat st = {};
    // Gives 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

void TestConfig::save_inPlaceWhereTheFolderTakesNoNewFile_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("after");   // empty: unchanged
    QTest::newRow("writable folder: replaced by a new file")
        << true << QByteArray("[LineChart]\nFPS=30\n") << QByteArray("[LineChart]\nFPS=5\n\n");
    QTest::newRow("read-only folder: written in place")
        << false << QByteArray("[LineChart]\nFPS=30\n") << QByteArray("[LineChart]\nFPS=5\n\n");
    // A read-only folder combined with CR-only line ends, which load refuses: save must fail and
    // the bytes must stay.
    QTest::newRow("read-only folder, unreadable file: left alone")
        << false << QByteArray("[LineChart]\rFPS=30\r") << QByteArray();
}

void TestConfig::save_inPlaceWhereTheFolderTakesNoNewFile()
{
    QFETCH(bool, folderWritable);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    writeFile(path, file);
    // The file is writable by everyone, so the unprivileged child can rewrite it in place.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    const QFileDevice::Permissions dirBits = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                             | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    // Without write permission on the folder, no new file can be created beside config.ini, so
    // save has to write into the existing file.
    QVERIFY(QFile::setPermissions(dir.path(), folderWritable ? dirBits | QFileDevice::WriteOwner
                                                                | QFileDevice::WriteOther | QFileDevice::WriteGroup
                                                             : dirBits));
    // Gives the owner write access again so that QTemporaryDir can remove the folder.
    auto restore = qScopeGuard([&] { QFile::setPermissions(dir.path(), dirBits | QFileDevice::WriteOwner); });
    const ino_t before = inode(path);

    // Under root this runs in a forked child, so the store changes made here never reach this
    // process.
    const bool saved = runUnprivileged([&] {
        if (!KaeConfig::load(path))
            return false;
        KaeConfig::setLineChartFPS(5);
        return KaeConfig::save();
    });
    // Refused rows must return false and keep the bytes; the others end with FPS=5 followed by the
    // blank line that closes each section.
    QCOMPARE(saved, !after.isEmpty());
    QCOMPARE(readFile(path), after.isEmpty() ? file : after);
    // Atomic where the folder allows it: a new file takes the old one's place.
    QCOMPARE(inode(path) != before, folderWritable);
    // No temporary or backup file is left in the folder in any row.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.ini")});
}

void TestConfig::missingConfig_isNeitherLoadedNorCreated()
{
    QVERIFY(!KaeConfig::load(QStringLiteral("config.ini")));
    QCOMPARE(KaeConfig::loadWarning(), QString());   // not refused: nothing to tell
    // Settings still work in memory, but save writes nothing and creates no file.
    KaeConfig::setLineChartFPS(5);
    QCOMPARE(KaeConfig::getLineChartFPS(), 5);
    QVERIFY(!KaeConfig::save());
    QVERIFY(!QFile::exists(QStringLiteral("config.ini")));
}

void TestConfig::getters_giveDefaultsOnEmptyStore()
{
    using namespace KaeConfig;
    // With nothing loaded, every getter returns its default, and reading never adds a section to
    // configIni.
    QCOMPARE(getGeneralShowMenuBar(), false);
    QCOMPARE(getRegistersFields(), QString());
    QCOMPARE(getLineChartFPS(), 10);
    QCOMPARE(getLineChartPrecision(), 0);
    QCOMPARE(getLineChartMaxValue(), 65535.0);
    QCOMPARE(getLineChartMinValue(), 0.0);
    QCOMPARE(getLineChartDataSaveStrategy(), 0);
    QCOMPARE(getLineChartCalibration(), false);
    QCOMPARE(getBarChartFPS(), 10);
    QCOMPARE(getBarChartMaxValue(), 65535.0);
    QCOMPARE(getBarChartMinValue(), 0.0);
    QCOMPARE(getBarChartOriginDataSave(), false);
    QCOMPARE(getHeatChartMinValue(), 0.0);
    QCOMPARE(getHeatChartMaxValue(), 1000.0);
    QCOMPARE(getHeatChartFPS(), 10.0);
    QCOMPARE(getSampleParamK(), 1.0);
    QCOMPARE(getSampleParamB(), 0.0);
    QCOMPARE(getSampleDataType(), 3);
    QCOMPARE(get8146HeatChartSpadMode(), 9);
    QCOMPARE(get8146HeatChartMask(), 34816);
    QCOMPARE(get8146HeatChartMainValue(), 2048);
    QCOMPARE(get8146LineChartSpadMode(), 9);
    QCOMPARE(get8146LineChartZone(), 0);
    QCOMPARE(get8146LineChartMask(), 2048);
    QCOMPARE(getZqHistChartSpadMode(), 9);
    QCOMPARE(getZqHistChartZone(), 0);
    QCOMPARE(getZqHistChartSumCount(), 16);
    QCOMPARE(getFirmwareUpdatePacketSize(), 2048);
    QVERIFY(configIni.sections().empty());
}

using Setter = std::function<void()>;
using Getter = std::function<QVariant()>;
// std::function types must be declared as metatypes before they can serve as QTest columns.
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(Getter)

void TestConfig::setters_storeTextThatGettersReadBack_data()
{
    using namespace KaeConfig;
    QTest::addColumn<Setter>("set");
    QTest::addColumn<Getter>("get");
    QTest::addColumn<QByteArray>("line"); // the section and key line as saved
    QTest::addColumn<QVariant>("value");
    // Each row sets one key, reads it back, and gives the exact section and key lines the save
    // must contain.
    auto row = [](const char *name, Setter s, Getter g, const char *line, QVariant v) {
        QTest::newRow(name) << s << g << QByteArray(line) << v;
    };
    row("menu bar", [] { setGeneralShowMenuBar(true); }, [] { return QVariant(getGeneralShowMenuBar()); },
        "[General]\nShowMenuBar=true\n", true);
    row("line fps", [] { setLineChartFPS(25); }, [] { return QVariant(getLineChartFPS()); },
        "[LineChart]\nFPS=25\n", 25);
    row("precision", [] { setLineChartPrecision(4); }, [] { return QVariant(getLineChartPrecision()); },
        "[LineChart]\nPrecision=4\n", 4);
    // Doubles are written in the shortest form that reads back exactly: 1234567 with no exponent,
    // 65535.21 with all its digits, and 1.0000001e-07 with a two-digit exponent.
    row("line max every digit", [] { setLineChartMaxValue(1234567); }, [] { return QVariant(getLineChartMaxValue()); },
        "[LineChart]\nMaxValue=1234567\n", 1234567.0);
    row("line max seventh digit", [] { setLineChartMaxValue(65535.21); }, [] { return QVariant(getLineChartMaxValue()); },
        "[LineChart]\nMaxValue=65535.21\n", 65535.21);
    row("heat min tiny", [] { setHeatChartMinValue(1.0000001e-7); }, [] { return QVariant(getHeatChartMinValue()); },
        "[HeatChart]\nMinValue=1.0000001e-07\n", 1.0000001e-7);
    row("line min fraction", [] { setLineChartMinValue(0.25); }, [] { return QVariant(getLineChartMinValue()); },
        "[LineChart]\nMinValue=0.25\n", 0.25);
    row("save strategy", [] { setLineChartDataSaveStrategy(2); },
        [] { return QVariant(getLineChartDataSaveStrategy()); }, "[LineChart]\nDataSaveStrategy=2\n", 2);
    row("calibration off", [] { setLineChartCalibration(false); }, [] { return QVariant(getLineChartCalibration()); },
        "[LineChart]\nCalibration=false\n", false);
    // The read-back is a constant 8, so this row checks only the setter and the saved line.
    row("sample count", [] { setLineChartSampleCnt(8); }, [] { return QVariant(8); }, "[LineChart]\nSampleCnt=8\n", 8);
    row("bar fps", [] { setBarChartFPS(30); }, [] { return QVariant(getBarChartFPS()); }, "[BarChart]\nFPS=30\n", 30);
    row("bar max", [] { setBarChartMaxValue(65535); }, [] { return QVariant(getBarChartMaxValue()); },
        "[BarChart]\nMaxValue=65535\n", 65535.0);
    row("bar min", [] { setBarChartMinValue(-1.5); }, [] { return QVariant(getBarChartMinValue()); },
        "[BarChart]\nMinValue=-1.5\n", -1.5);
    row("origin save", [] { setBarChartOriginDataSave(true); }, [] { return QVariant(getBarChartOriginDataSave()); },
        "[BarChart]\nOriginDataSave=true\n", true);
    row("heat min", [] { setHeatChartMinValue(3); }, [] { return QVariant(getHeatChartMinValue()); },
        "[HeatChart]\nMinValue=3\n", 3.0);
    row("heat max", [] { setHeatChartMaxValue(2000); }, [] { return QVariant(getHeatChartMaxValue()); },
        "[HeatChart]\nMaxValue=2000\n", 2000.0);
    row("heat fps int text, double read", [] { setHeatChartFPS(25); }, [] { return QVariant(getHeatChartFPS()); },
        "[HeatChart]\nFPS=25\n", 25.0);
    row("data type", [] { setSampleDataType(1); }, [] { return QVariant(getSampleDataType()); },
        "[Sample]\nDataType=1\n", 1);
    row("8146 heat spad", [] { set8146HeatChartSpadMode(5); }, [] { return QVariant(get8146HeatChartSpadMode()); },
        "[8146HeatChart]\nSpadMode=5\n", 5);
    // Masks are saved in decimal: 0x8800 is written as 34816.
    row("8146 heat mask decimal", [] { set8146HeatChartMask(0x8800); },
        [] { return QVariant(get8146HeatChartMask()); }, "[8146HeatChart]\nMask=34816\n", 34816);
    row("8146 main value", [] { set8146HeatChartMainValue(4096); },
        [] { return QVariant(get8146HeatChartMainValue()); }, "[8146HeatChart]\nMainValue=4096\n", 4096);
    row("8146 line spad", [] { set8146LineChartSpadMode(3); }, [] { return QVariant(get8146LineChartSpadMode()); },
        "[8146LineChart]\nSpadMode=3\n", 3);
    row("8146 line zone", [] { set8146LineChartZone(7); }, [] { return QVariant(get8146LineChartZone()); },
        "[8146LineChart]\nZone=7\n", 7);
    row("8146 line mask", [] { set8146LineChartMask(0x800); }, [] { return QVariant(get8146LineChartMask()); },
        "[8146LineChart]\nMask=2048\n", 2048);
    row("zq spad", [] { setZqHistChartSpadMode(1); }, [] { return QVariant(getZqHistChartSpadMode()); },
        "[ZqHistChart]\nSpadMode=1\n", 1);
    row("zq zone", [] { setZqHistChartZone(12); }, [] { return QVariant(getZqHistChartZone()); },
        "[ZqHistChart]\nZone=12\n", 12);
    row("zq sum", [] { setZqHistChartSumCount(32); }, [] { return QVariant(getZqHistChartSumCount()); },
        "[ZqHistChart]\nSumCount=32\n", 32);
}

void TestConfig::setters_storeTextThatGettersReadBack()
{
    QFETCH(Setter, set);
    QFETCH(Getter, get);
    QFETCH(QByteArray, line);
    QFETCH(QVariant, value);

    // an existing file without the section: the setter creates it and the save writes it
    writeFile(QStringLiteral("config.ini"), "[Other]\nk=v\n");
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));
    set();
    // The value can be read right after set, before any save.
    QCOMPARE(get(), value);
    QVERIFY(KaeConfig::save());
    const QByteArray saved = readFile(QStringLiteral("config.ini"));
    QVERIFY2(saved.contains(line), saved.constData());
    // The untouched [Other] section survives the save unchanged.
    QVERIFY(saved.contains("[Other]\nk=v\n"));

    // A fresh store and a reload show that the saved text, not the memory, gives the same value.
    configIni = KaeIniFile();
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));
    QCOMPARE(get(), value);
}

void TestConfig::numbers_readAndWrittenInCLocaleUnderGermanLocale()
{
    // build a German locale privately; the machine need not have it installed
    QTemporaryDir locales;
    QVERIFY(locales.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    // The test is skipped, not failed, where localedef is missing or fails.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        QSKIP("localedef cannot build de_DE here (the locales package is missing)");
    // LOCPATH makes the C library look for locales in the temporary folder.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Restores the C locale, LOCPATH and Qt's default locale even when a check fails, so later
    // tests read numbers normally.
    auto restore = qScopeGuard([] {
        std::setlocale(LC_ALL, "C");
        qunsetenv("LOCPATH");
        QLocale::setDefault(QLocale::c());
    });
    QCOMPARE(std::atof("0.5"), 0.0); // the German locale is in force: '.' is no decimal point

    writeFile(QStringLiteral("config.ini"), "[Sample]\nParamK=1.5\nParamB=-0.125\n[HeatChart]\nFPS=12.5\n");
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));
    // 1.5 comes back rather than 1, so reading does not follow the C library's decimal point.
    QCOMPARE(KaeConfig::getSampleParamK(), 1.5);
    QCOMPARE(KaeConfig::getSampleParamB(), -0.125);
    QCOMPARE(KaeConfig::getHeatChartFPS(), 12.5);

    KaeConfig::setLineChartMaxValue(1234.5);
    KaeConfig::setLineChartMinValue(1234567);
    QVERIFY(KaeConfig::save());
    const QByteArray saved = readFile(QStringLiteral("config.ini"));
    // Saved numbers use '.' and no grouping, so 1234567 is not written with German thousands
    // separators.
    QVERIFY2(saved.contains("MaxValue=1234.5\n") && saved.contains("MinValue=1234567\n"), saved.constData());
    QCOMPARE(KaeConfig::getLineChartMaxValue(), 1234.5);
}

// Values a getter uses other than written: each read gives what the README promises, with one
// warning for the key and its text however often it is read; the file keeps the text.
void TestConfig::valuesUsedOtherThanWritten_warnedOnceAndKeptInTheFile_data()
{
    using namespace KaeConfig;
    QTest::addColumn<QByteArray>("line");      // section and key line
    QTest::addColumn<Getter>("get");
    QTest::addColumn<QVariant>("value");       // what the getter gives
    QTest::addColumn<QString>("warning");      // after "config.ini key S/K value "; empty: none
    auto row = [](const char *name, QByteArray line, Getter get, QVariant value, const char *warning = "") {
        QTest::newRow(name) << line << get << value << QString::fromUtf8(warning);
    };
    const Getter precision = [] { return QVariant(getLineChartPrecision()); };
    const Getter lineRate = [] { return QVariant(getLineChartFPS()); };
    const Getter heatRate = [] { return QVariant(getHeatChartFPS()); };
    const Getter lineMax = [] { return QVariant(getLineChartMaxValue()); };
    const Getter k = [] { return QVariant(getSampleParamK()); };
    const Getter b = [] { return QVariant(getSampleParamB()); };
    const Getter sumCount = [] { return QVariant(getZqHistChartSumCount()); };
    const Getter packetSize = [] { return QVariant(getFirmwareUpdatePacketSize()); };
    const Getter strategy = [] { return QVariant(getLineChartDataSaveStrategy()); };
    const Getter originSave = [] { return QVariant(getBarChartOriginDataSave()); };
    const double notANumber = std::numeric_limits<double>::quiet_NaN();

    // out of range
    row("precision huge", "[LineChart]\nPrecision=2147483647\n", precision, 6, "2147483647 is out of range, using 6");
    row("precision 100000", "[LineChart]\nPrecision=100000\n", precision, 6, "100000 is out of range, using 6");
    row("precision negative", "[LineChart]\nPrecision=-3\n", precision, 0, "-3 is out of range, using 0");
    row("line rate huge", "[LineChart]\nFPS=1000000\n", lineRate, 1000, "1000000 is out of range, using 1000");
    // The getter returns 0 here, and the warning says the rate in force is kept instead.
    row("bar rate 0 left to the hub", "[BarChart]\nFPS=0\n", [] { return QVariant(getBarChartFPS()); }, 0,
        "0 is out of range, using the rate in force");
    row("heat rate huge", "[HeatChart]\nFPS=1e9\n", heatRate, 1000.0, "1e9 is out of range, using 1000");
    row("heat rate nan", "[HeatChart]\nFPS=nan\n", heatRate, 10.0, "nan is out of range, using 10");
    row("sum count huge", "[ZqHistChart]\nSumCount=2147483647\n", sumCount, MaxSumCount,
        "2147483647 is out of range, using 6143");
    row("sum count 0", "[ZqHistChart]\nSumCount=0\n", sumCount, 1, "0 is out of range, using 1");
    row("packet size negative", "[FirmwareUpdate]\nPacketSize=-1\n", packetSize, 1, "-1 is out of range, using 1");
    row("packet size beyond a frame", "[FirmwareUpdate]\nPacketSize=70000\n", packetSize, MaxPacketSize,
        "70000 is out of range, using 65519");
    row("maximum infinite", "[LineChart]\nMaxValue=inf\n", lineMax, 65535.0, "inf is out of range, using 65535");
    row("minimum nan", "[BarChart]\nMinValue=nan\n", [] { return QVariant(getBarChartMinValue()); }, 0.0,
        "nan is out of range, using 0");
    row("save strategy 3", "[LineChart]\nDataSaveStrategy=3\n", strategy, 0, "3 is out of range, using 0");
    row("save strategy -1", "[LineChart]\nDataSaveStrategy=-1\n", strategy, 0, "-1 is out of range, using 0");
    row("save strategy 1.5", "[LineChart]\nDataSaveStrategy=1.5\n", strategy, 0, "1.5 is out of range, using 0");
    // The k and b getters return the value as read, NaN, the infinities and 0 included, while the
    // warning names the pair k = 1, b = 0.
    row("k nan", "[Sample]\nParamK=nan\n", k, notANumber, "nan is out of range, using k = 1, b = 0");
    row("k minus infinity", "[Sample]\nParamK=-inf\n", k, -qInf(), "-inf is out of range, using k = 1, b = 0");
    row("b infinite", "[Sample]\nParamB=inf\n", b, qInf(), "inf is out of range, using k = 1, b = 0");
    row("k 0", "[Sample]\nParamK=0\n", k, 0.0, "0 is out of range, using k = 1, b = 0");
    // yes, TRUE and 1 are not taken as true: each gives false with a warning.
    row("origin save yes", "[BarChart]\nOriginDataSave=yes\n", originSave, false, "yes is out of range, using false");
    row("origin save TRUE", "[BarChart]\nOriginDataSave=TRUE\n", originSave, false, "TRUE is out of range, using false");
    row("origin save 1", "[BarChart]\nOriginDataSave=1\n", originSave, false, "1 is out of range, using false");

    // not a number: never read by its leading characters
    row("maximum a word", "[LineChart]\nMaxValue=abc\n", lineMax, 65535.0, "abc is not a number, using 65535");
    row("maximum thousands comma", "[LineChart]\nMaxValue=5,000\n", lineMax, 65535.0,
        "5,000 is not a number, using 65535");
    row("k decimal comma", "[Sample]\nParamK=2,5\n", k, notANumber, "2,5 is not a number, using k = 1, b = 0");
    row("k trailing letters", "[Sample]\nParamK=2abc\n", k, notANumber, "2abc is not a number, using k = 1, b = 0");
    row("b decimal comma", "[Sample]\nParamB=0,5\n", b, notANumber, "0,5 is not a number, using k = 1, b = 0");
    row("line rate trailing letters", "[LineChart]\nFPS=20abc\n", lineRate, 10, "20abc is not a number, using 10");
    row("precision trailing letter", "[LineChart]\nPrecision=3x\n", precision, 0, "3x is not a number, using 0");
    row("heat rate half an exponent", "[HeatChart]\nFPS=1e3x\n", heatRate, 10.0, "1e3x is not a number, using 10");
    row("packet size with a unit", "[FirmwareUpdate]\nPacketSize=2k\n", packetSize, 2048,
        "2k is not a number, using 2048");
    // The test writes the 16 this getter returns back before saving, and the file must still say
    // 32 frames.
    row("sum count with a word, kept by the stream start", "[ZqHistChart]\nSumCount=32 frames\n", sumCount, 16,
        "32 frames is not a number, using 16");
    row("zone double sign", "[8146LineChart]\nZone=--1\n", [] { return QVariant(get8146LineChartZone()); }, 0,
        "--1 is not a number, using 0");
    row("save strategy a word", "[LineChart]\nDataSaveStrategy=raw\n", strategy, 0, "raw is not a number, using 0");

    // a fraction on an integer key: cut as before, and said so unless a range check names the value used
    row("line rate with a fraction", "[LineChart]\nFPS=12.9\n", lineRate, 12, "12.9 has a fraction, using 12");
    row("bar rate with a fraction", "[BarChart]\nFPS=12.5\n", [] { return QVariant(getBarChartFPS()); }, 12,
        "12.5 has a fraction, using 12");
    // When the cut value is itself out of range, only the range warning appears: 0.5 is cut to 0,
    // which is below 1.
    row("line rate below 1 with a fraction", "[LineChart]\nFPS=0.5\n", lineRate, 0,
        "0.5 is out of range, using the rate in force");
    row("packet size with a fraction", "[FirmwareUpdate]\nPacketSize=1024.9\n", packetSize, 1024,
        "1024.9 has a fraction, using 1024");
    row("precision with a fraction", "[LineChart]\nPrecision=2.7\n", precision, 2, "2.7 has a fraction, using 2");
    // 7.5 is cut to 7, which is above 6, so the range warning is the one given.
    row("precision with a fraction above the range", "[LineChart]\nPrecision=7.5\n", precision, 6,
        "7.5 is out of range, using 6");
    row("negative fraction cut toward 0", "[8146LineChart]\nZone=-1.5\n",
        [] { return QVariant(get8146LineChartZone()); }, -1, "-1.5 has a fraction, using -1");
    row("sum count with a fraction, kept by the stream start", "[ZqHistChart]\nSumCount=16.5\n", sumCount, 16,
        "16.5 has a fraction, using 16");

    // still read: what the tool writes, and plain numbers
    row("precision in range", "[LineChart]\nPrecision=3\n", precision, 3);
    row("precision with plus sign", "[LineChart]\nPrecision=+2\n", precision, 2);
    // The six-significant-digit form reads as written: 1.23457e+06 gives 1234570.
    row("six-digit text of older saves", "[LineChart]\nMaxValue=1.23457e+06\n", lineMax, 1234570.0);
    row("a million as stored now", "[LineChart]\nMaxValue=1e+06\n", lineMax, 1e6);
    row("shortest round trip", "[LineChart]\nMaxValue=65535.21\n", lineMax, 65535.21);
    row("negative fraction", "[BarChart]\nMinValue=-1.5\n", [] { return QVariant(getBarChartMinValue()); }, -1.5);
    row("tiny", "[HeatChart]\nMinValue=1.0000001e-07\n", [] { return QVariant(getHeatChartMinValue()); }, 1.0000001e-7);
    row("k with fraction", "[Sample]\nParamK=1.02\n", k, 1.02);
    row("b negative", "[Sample]\nParamB=-40\n", b, -40.0);
    row("b 0", "[Sample]\nParamB=0\n", b, 0.0);
    // Integer keys accept exponent and point forms when the value is whole: 1e2 is 100, 20.0 is
    // 20, and 1.024e3 is 1024.
    row("whole rate with exponent", "[LineChart]\nFPS=1e2\n", lineRate, 100);
    row("whole number with a point", "[LineChart]\nFPS=20.0\n", lineRate, 20);
    row("whole number as a fraction with an exponent", "[FirmwareUpdate]\nPacketSize=1.024e3\n", packetSize, 1024);
    row("int beyond its range saturates as before", "[8146LineChart]\nSpadMode=99999999999\n",
        [] { return QVariant(get8146LineChartSpadMode()); }, std::numeric_limits<int>::max());
    // Integer keys also take 0x-prefixed hex: 0x800 is 2048.
    row("mask in hex", "[8146HeatChart]\nMask=0x800\n", [] { return QVariant(get8146HeatChartMask()); }, 2048);
    row("save strategy 2", "[LineChart]\nDataSaveStrategy=2\n", strategy, 2);
    row("origin save false", "[BarChart]\nOriginDataSave=false\n", originSave, false);
}

void TestConfig::valuesUsedOtherThanWritten_warnedOnceAndKeptInTheFile()
{
    QFETCH(QByteArray, line);
    QFETCH(Getter, get);
    QFETCH(QVariant, value);
    QFETCH(QString, warning);

    writeFile(QStringLiteral("config.ini"), line);
    QVERIFY(KaeConfig::load(QStringLiteral("config.ini")));
    // Example: for "[LineChart]\nFPS=25\n" the '=' is at index 15, so mid(1, 14) takes
    // "LineChart]\nFPS", and the replace turns it into LineChart/FPS, the name used in the
    // warning.
    const QString name = QString::fromUtf8(line.mid(1, line.indexOf('=') - 1)).replace(QLatin1String("]\n"),
                                                                                        QLatin1String("/"));
    {
        // Warnings are caught only while the catcher is in scope, and two reads must still log at
        // most one.
        const KaeMessageCatcher warnings(QtWarningMsg);
        for (int read = 0; read < 2; ++read) {
            if (value.userType() == QMetaType::Double)
                QCOMPARE(get().toDouble(), value.toDouble());   // NaN compares equal to NaN here
            else
                QCOMPARE(get(), value);
        }
        // An empty warning column means no warning may be logged at all.
        const QStringList expected = warning.isEmpty()
            ? QStringList()
            : QStringList{QStringLiteral("config.ini key %1 value %2").arg(name, warning)};
        QCOMPARE(warnings.texts(), expected);
    }
    // A histogram stream start writes the sum count back as it read it.
    if (name == QLatin1String("ZqHistChart/SumCount"))
        KaeConfig::setZqHistChartSumCount(KaeConfig::getZqHistChartSumCount());
    QVERIFY(KaeConfig::save());
    // Save rewrites the file, yet the original line comes back byte for byte, followed by the
    // blank line that ends each section.
    QCOMPARE(readFile(QStringLiteral("config.ini")), line + "\n");
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_app_config.moc"
