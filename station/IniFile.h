// A small reader and writer of INI text files ("[section]" lines and "key=value" lines).
//
// The program's settings file needs three things QSettings does not give: section and key names
// matched without regard to letter case (QSettings is case-sensitive on Linux), the keys of a
// section in the order they stand in the file (QSettings sorts them), and values taken verbatim
// (QSettings turns a value with commas into a list). Hence this module.
//
// Rules:
// - Names of sections and keys are matched without regard to case and without surrounding
//   blanks. Values lose surrounding blanks only; commas, quotes and the rest stay as written.
// - Lines starting with ';' or '#', blank lines, lines without '=', key lines before the first
//   section and anything else that is not understood are kept as they were and written back
//   unchanged, as are the sections and keys the program does not know.
// - When a section name appears more than once, the first section with that name is the one
//   read and written; when a key appears more than once in it, its first line is. The other
//   copies stay in the file untouched.
// - The text is UTF-8 (a leading byte-order mark is kept). A file without the mark that is not
//   valid UTF-8 is read as Windows-1251, in which the older program on Windows wrote its
//   settings, and Save writes it back as UTF-8. Lines longer than kMaxLineBytes are kept
//   but not read as sections or keys; only the first kMaxFileBytes of a file are read, and a
//   longer file is not replaced by Save (LoadError says why).
// - Lines end as the file's first line ends; a new file's as the system's text files do (CR LF on
//   Windows, as the program always wrote its settings there and Notepad expects; LF on Linux).
// - Save writes a temporary file beside the target and renames it over the target, so a crash
//   or a full disk leaves the old file whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

class IniFile {
 public:
  static constexpr qsizetype kMaxLineBytes = 64 * 1024;
  static constexpr qsizetype kMaxFileBytes = 16 * 1024 * 1024;

  // Reads `path`. A missing file reads as empty; so does one that cannot be read, but then Save
  // refuses to replace it (see LoadError).
  explicit IniFile(const QString& path);

  const QString& Path() const { return path_; }
  // Why an existing file could not be read (or not whole); empty when it was read or does not
  // exist.
  const QString& LoadError() const { return loadError_; }

  // The value of `key` in `section`; `defaultValue` when either is missing.
  QString ReadString(const QString& section, const QString& key,
                     const QString& defaultValue = QString()) const;
  // The names of the keys of `section` in file order, each name once (as first written).
  QStringList ReadKeys(const QString& section) const;

  // Sets `key` in `section`, adding the key after the section's last key, or the section at the
  // end of the file, when missing. Line breaks in the value become blanks: one key, one line.
  void WriteString(const QString& section, const QString& key, const QString& value);

  // Writes the text atomically. On failure returns false with `error` naming the file.
  bool Save(QString* error = nullptr);

  // The file's text as Save would write it.
  QByteArray Text() const;

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    QByteArray raw;  // the line as it stands in the file, without its line end
    Kind kind = Kind::Other;
    QString name;   // section or key name, blanks removed
    QString value;  // key lines: the value, blanks removed
  };

  static Line ParseLine(const QByteArray& raw);
  // Index of the first section line named `section`, or -1.
  qsizetype FindSection(const QString& section) const;
  // One past the last line of the section whose header is at `header`.
  qsizetype SectionEnd(qsizetype header) const;
  // Index of the first line of `key` in the section at `header`, or -1.
  qsizetype FindKey(qsizetype header, const QString& key) const;

  QString path_;
  QString loadError_;
  std::vector<Line> lines_;
  QByteArray lineEnd_;
  bool bom_ = false;
};
