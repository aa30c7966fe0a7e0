#pragma once

#include <map>
#include <string>

// The program's own INI store for config.ini: byte strings in a two-level map sorted byte-wise.
// Comments, blank lines and the file's own order are not kept; a save writes the sorted map.
class KaeIniFile
{
public:
    using Keys = std::map<std::string, std::string>;
    using Sections = std::map<std::string, Keys>;

    // Merges the file into the map; false when it could not be opened or read. A file that is
    // not UTF-8 text outside its comments (NUL bytes, other encodings) or of which not one line
    // could be read counts as unreadable: nothing is merged and save() will not write over it.
    bool load(const std::string &path);
    // Why the latest load() returned false, in words for the log; empty after one that succeeded.
    const std::string &loadError() const { return m_loadError; }
    // Replaces the file atomically with the map (in place where its folder takes no new file);
    // false when nothing was written. Refuses to write over a file that existed but could not be
    // read, so a user's settings are never lost.
    bool save();

    std::string getString(const std::string &section, const std::string &key, const std::string &def) const;
    // The stored number (see toNumber), or the default when the key is absent or its text is not a number.
    int getInt(const std::string &section, const std::string &key, int def) const;
    double getDouble(const std::string &section, const std::string &key, double def) const;
    bool getBool(const std::string &section, const std::string &key, bool def) const;    // exactly "true"

    // Creates the section; stores the value only when key and value are both non-empty.
    void setValue(const std::string &section, const std::string &key, const std::string &value);

    // Splits one line; true for a key line inside a section. The current section lives with the parser.
    static bool parseLine(const std::string &line, std::string &section, std::string &key, std::string &value);

    // True when all of the text is one number in the C locale, white space around it aside, as
    // strtod reads it (1.23457e+06, -1.5, inf, nan, hex); a typo or a decimal comma is no number,
    // never read by its leading digits. The int form cuts a fraction, saturates at the int range
    // and takes no NaN.
    static bool toNumber(const std::string &text, double &value);
    static bool toNumber(const std::string &text, int &value);

    static void trimLeft(std::string &s);
    static void trimRight(std::string &s);
    static void trim(std::string &s);

    const Sections &sections() const { return m_sections; }
    const std::string &path() const { return m_path; }

private:
    const std::string *find(const std::string &section, const std::string &key) const;

    std::string m_path;
    std::string m_loadError;
    Sections m_sections;
};

extern KaeIniFile configIni;
