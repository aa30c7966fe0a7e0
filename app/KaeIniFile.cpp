#include "KaeIniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

KaeIniFile configIni;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The section of the last header seen; one for the whole process, as the parser's own state.
std::string &currentSection()
{
    static std::string section;
    return section;
}

// Numbers in config.ini are C-locale text whatever locale the application runs in.
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// The line [begin, end) holds a comment and nothing else.
bool isComment(const QByteArray &text, int begin, int end)
{
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    return begin < end && (text.at(begin) == '#' || text.at(begin) == ';');
}

// A CR before no LF: the parser keeps it inside its line, so a comment before it may hide
// settings that an editor shows on lines of their own.
bool hasLoneCr(const QByteArray &text)
{
    for (int i = text.indexOf('\r'); i >= 0; i = text.indexOf('\r', i + 1)) {
        if (i + 1 == text.size() || text.at(i + 1) != '\n')
            return true;
    }
    return false;
}

// The first line (counted from 1) of which the parser keeps text that is not UTF-8; 0 when there
// is none. What follows a '#' or ';' is a comment and never kept, so its encoding does not matter.
int firstLineNotUtf8(const QByteArray &text)
{
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    int line = 1;
    for (int begin = 0; begin < text.size(); ++line) {
        int end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        int kept = begin;
        while (kept < end && text.at(kept) != '#' && text.at(kept) != ';')
            ++kept;
        QTextCodec::ConverterState state;
        utf8->toUnicode(text.constData() + begin, kept - begin, &state);
        if (state.invalidChars != 0 || state.remainingChars != 0)
            return line;
        begin = end + 1;
    }
    return 0;
}

} // namespace

void KaeIniFile::trimLeft(std::string &s)
{
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    s.erase(0, i);
}

void KaeIniFile::trimRight(std::string &s)
{
    std::size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1]))
        --n;
    s.resize(n);
}

void KaeIniFile::trim(std::string &s)
{
    trimRight(s);
    trimLeft(s);
}

bool KaeIniFile::parseLine(const std::string &rawLine, std::string &section, std::string &key, std::string &value)
{
    std::string line = rawLine;
    std::size_t cut = line.find('#');
    if (cut != std::string::npos)
        line.resize(cut);
    cut = line.find(';');
    if (cut != std::string::npos)
        line.resize(cut);
    trim(line);
    if (line.empty())
        return false;

    std::string &current = currentSection();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        current = line.substr(1, line.size() - 2);
        trim(current);
        section = current;
        return false;
    }
    if (current.empty())
        return false;

    bool inValue = false;
    for (char c : line) {
        if (c == '=')
            inValue = true;
        else if (inValue)
            value.push_back(c);
        else
            key.push_back(c);
    }
    section = current;
    trim(key);
    trim(value);
    return true;
}

bool KaeIniFile::load(const std::string &path)
{
    m_loadError.clear();
    if (path.empty()) {
        m_loadError = "no file name";
        return false;
    }
    const QString fileName = QString::fromUtf8(path.data(), int(path.size()));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that is there but unreadable must not be replaced by a save of what little we know.
        m_path = QFileInfo::exists(fileName) ? std::string() : path;
        m_loadError = file.errorString().toStdString();
        return false;
    }
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_path.clear();
        m_loadError = file.errorString().toStdString();
        return false;
    }
    // UTF-16 and binary files; text the store keeps must be UTF-8
    if (text.contains('\0')) {
        m_path.clear();
        m_loadError = "it holds NUL bytes, as UTF-16 text or binary data do";
        return false;
    }
    if (const int line = firstLineNotUtf8(text)) {
        m_path.clear();
        m_loadError = "line " + std::to_string(line) + " is not UTF-8 text";
        return false;
    }
    // an editor's UTF-8 byte-order mark would otherwise hide the first section header
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    currentSection().clear();

    bool understood = false;   // a section header or a key line in a section
    bool comments = false;
    for (int begin = 0; begin < text.size();) {
        const int lineEnd = text.indexOf('\n', begin);
        int end = lineEnd < 0 ? text.size() : lineEnd;
        // Only a line end (LF, or CR LF) ends a line; a lone CR stays part of it.
        if (lineEnd >= 0 && end > begin && text.at(end - 1) == '\r')
            --end;
        std::string section, key, value;
        if (parseLine(std::string(text.constData() + begin, std::size_t(end - begin)), section, key, value))
            setValue(section, key, value);
        understood = understood || !section.empty();
        comments = comments || isComment(text, begin, end);
        begin = lineEnd < 0 ? text.size() : lineEnd + 1;
    }
    // Not one line could be read (CR-only line ends, one endless line): nothing of the file is
    // known, so it must never be replaced by a save. A file of comments alone is read, unless a
    // lone CR may have hidden settings behind a comment.
    if (comments && !understood && !hasLoneCr(text))
        understood = true;
    if (!understood && !text.trimmed().isEmpty()) {
        m_path.clear();
        m_loadError = "no section or key could be read from it";
        return false;
    }
    m_path = path;
    return true;
}

bool KaeIniFile::save()
{
    if (m_path.empty())
        return false;
    std::string text;
    for (const auto &[name, keys] : m_sections) {
        text += '[';
        text += name;
        text += "]\n";
        for (const auto &[key, value] : keys) {
            text += key;
            text += '=';
            text += value;
            text += '\n';
        }
        text += '\n';
    }
    // Written to a temporary file and renamed, so a crash mid-save never truncates the old file.
    QSaveFile file(QString::fromUtf8(m_path.data(), int(m_path.size())));
    // A folder that takes no new file but holds a writable config.ini: written in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

const std::string *KaeIniFile::find(const std::string &section, const std::string &key) const
{
    const auto s = m_sections.find(section);
    if (s == m_sections.end())
        return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string KaeIniFile::getString(const std::string &section, const std::string &key, const std::string &def) const
{
    const std::string *v = find(section, key);
    return v ? *v : def;
}

bool KaeIniFile::toNumber(const std::string &text, double &value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    const double number = strtod_l(begin, &end, cLocale());
    if (end == begin)
        return false;
    // white space as the C locale has it, which strtod also skips in front
    while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
        ++end;
    if (end != begin + text.size())
        return false;
    value = number;
    return true;
}

bool KaeIniFile::toNumber(const std::string &text, int &value)
{
    double number = 0;
    if (!toNumber(text, number) || std::isnan(number))
        return false;
    if (number >= double(INT_MAX))
        value = INT_MAX;
    else if (number <= double(INT_MIN))
        value = INT_MIN;
    else
        value = int(number);
    return true;
}

int KaeIniFile::getInt(const std::string &section, const std::string &key, int def) const
{
    const std::string *v = find(section, key);
    int n = def;
    return v && toNumber(*v, n) ? n : def;
}

double KaeIniFile::getDouble(const std::string &section, const std::string &key, double def) const
{
    const std::string *v = find(section, key);
    double n = def;
    return v && toNumber(*v, n) ? n : def;
}

bool KaeIniFile::getBool(const std::string &section, const std::string &key, bool def) const
{
    const std::string *v = find(section, key);
    return v ? *v == "true" : def;
}

void KaeIniFile::setValue(const std::string &section, const std::string &key, const std::string &value)
{
    Keys &keys = m_sections[section];
    if (!key.empty() && !value.empty())
        keys[key] = value;
}
