/*
 * Reads the whole settings file once into a vector of lines, each keeping its raw bytes and, where
 * it parses, its kind, name and value. Reads and writes then search that vector: a section is the
 * first header of that name and runs to the next header line, and a key is the first of its name
 * inside that span. Text joins the raw bytes back with the file's own line end and its byte-order
 * mark. Save refuses to replace a file whose load set loadError_, so the constructor must have
 * read it whole first.
 */
#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include "Windows1251Text.h"
#include "platform/FileAccess.h"

namespace {

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsBlank(const QByteArray& raw) {
  return raw.trimmed().isEmpty();
}

// A stateless decoder decodes the whole buffer in one pass, and hasError reports any invalid
// sequence anywhere in it.
bool IsValidUtf8(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString ignored = utf8.decode(bytes);
  return !utf8.hasError();
}

}  // namespace

// lineEnd_ starts as the system's, so a new file or one without a line break still has an end for
// its lines; a missing file leaves loadError_ empty, so Save may create it.
IniFile::IniFile(const QString& path) : path_(path), lineEnd_(platform::SystemLineEnd()) {
  QFile file(path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    loadError_ = file.errorString();
    return;
  }
  // At most kMaxFileBytes are read; atEnd then tells whether more was left unread.
  QByteArray data = file.read(kMaxFileBytes);
  if (file.error() != QFileDevice::NoError) {
    loadError_ = file.errorString();
    return;
  }
  // The first part is read; replacing the file would throw the rest away.
  if (!file.atEnd()) {
    // The reason goes into the log as it is: in the log's language, with the way out.
    loadError_ = QStringLiteral(
                     "файл длиннее %1 байт и прочитан не весь. Сократите или удалите его, и "
                     "настройки будут сохраняться снова")
                     .arg(kMaxFileBytes);
  }

  // The mark is removed so that the first line parses, and bom_ lets Text put it back.
  if (data.startsWith("\xEF\xBB\xBF")) {
    bom_ = true;
    data.remove(0, 3);
  } else if (!IsValidUtf8(data)) {
    // The older program wrote its settings in Windows-1251: Cyrillic file names stay whole, and
    // the file is written back in UTF-8.
    data = FromWindows1251(data).toUtf8();
  }
  // The file's own line end, whatever a new file's would be.
  const qsizetype firstBreak = data.indexOf('\n');
  if (firstBreak >= 0) {
    // For "a=1\r\nb=2" the first '\n' is at 4 and the byte before it is '\r', so lines end in CR
    // LF; a file that starts with '\n' gets LF.
    lineEnd_ = firstBreak > 0 && data.at(firstBreak - 1) == '\r' ? "\r\n" : "\n";
  }

  qsizetype start = 0;
  // For "a=1\n\n" this gives the lines "a=1" and "", and Text writes the same bytes back; a last
  // line without a break gains one on Save.
  while (start < data.size()) {
    qsizetype end = data.indexOf('\n', start);
    const qsizetype next = end < 0 ? data.size() : end + 1;
    if (end < 0) end = data.size();
    // A CR before the break is dropped, so CR LF and LF lines parse alike.
    if (end > start && data.at(end - 1) == '\r') --end;
    lines_.push_back(ParseLine(data.mid(start, end - start)));
    start = next;
  }
}

IniFile::Line IniFile::ParseLine(const QByteArray& raw) {
  Line line;
  line.raw = raw;
  // An over-long line stays Other and is written back unchanged.
  if (raw.size() > kMaxLineBytes) return line;
  const QByteArray text = raw.trimmed();
  if (text.isEmpty() || text.startsWith(';') || text.startsWith('#')) return line;
  if (text.startsWith('[')) {
    const qsizetype close = text.indexOf(']');
    // A header without ']' stays Other; text after ']' is ignored, so "[a] x" is the section "a".
    if (close < 0) return line;
    line.kind = Kind::Section;
    line.name = QString::fromUtf8(text.mid(1, close - 1)).trimmed();
    return line;
  }
  const qsizetype equals = text.indexOf('=');
  // No '=' at all, or '=' as the first non-blank byte, leaves the line as Other.
  if (equals <= 0) return line;
  line.name = QString::fromUtf8(text.left(equals)).trimmed();
  if (line.name.isEmpty()) return line;
  line.kind = Kind::Key;
  line.value = QString::fromUtf8(text.mid(equals + 1)).trimmed();
  return line;
}

qsizetype IniFile::FindSection(const QString& section) const {
  const QString name = section.trimmed();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section && SameName(lines_[i].name, name)) {
      return static_cast<qsizetype>(i);
    }
  }
  return -1;
}

// With a header at 2, keys at 3 and 4 and the next header at 5, this returns 5; with no later
// header it returns lines_.size().
qsizetype IniFile::SectionEnd(qsizetype header) const {
  const auto count = static_cast<qsizetype>(lines_.size());
  qsizetype i = header + 1;
  while (i < count && lines_[static_cast<size_t>(i)].kind != Kind::Section) ++i;
  return i;
}

qsizetype IniFile::FindKey(qsizetype header, const QString& key) const {
  const QString name = key.trimmed();
  const qsizetype end = SectionEnd(header);
  for (qsizetype i = header + 1; i < end; ++i) {
    const Line& line = lines_[static_cast<size_t>(i)];
    if (line.kind == Kind::Key && SameName(line.name, name)) return i;
  }
  return -1;
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
  const qsizetype header = FindSection(section);
  if (header < 0) return defaultValue;
  const qsizetype at = FindKey(header, key);
  return at < 0 ? defaultValue : lines_[static_cast<size_t>(at)].value;
}

QStringList IniFile::ReadKeys(const QString& section) const {
  QStringList keys;
  const qsizetype header = FindSection(section);
  if (header < 0) return keys;
  const qsizetype end = SectionEnd(header);
  for (qsizetype i = header + 1; i < end; ++i) {
    const Line& line = lines_[static_cast<size_t>(i)];
    // Names that differ only in case count once, in the spelling met first: "Port" and then "PORT"
    // give "Port".
    if (line.kind == Kind::Key && !keys.contains(line.name, Qt::CaseInsensitive)) {
      keys.append(line.name);
    }
  }
  return keys;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  QString oneLine = value;
  // A line break in the value could otherwise start a line that parses as a key or a section.
  oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
  const QByteArray keyLine = key.trimmed().toUtf8() + '=' + oneLine.toUtf8();

  const qsizetype header = FindSection(section);
  if (header < 0) {
    // Both lines go through ParseLine, so later lookups find them just as they find lines read
    // from the file.
    lines_.push_back(ParseLine('[' + section.trimmed().toUtf8() + ']'));
    lines_.push_back(ParseLine(keyLine));
    return;
  }
  const qsizetype at = FindKey(header, key);
  if (at >= 0) {
    Line& line = lines_[static_cast<size_t>(at)];
    if (line.value == oneLine) return;  // keep the line exactly as it was written
    // Keep the key as spelt in the file; replace what follows the '='.
    const qsizetype equals = line.raw.indexOf('=');
    // For the raw line "  Port = 5" and the value 6, this keeps "  Port =" and gives "  Port =6",
    // re-parsed as name "Port", value "6".
    line = ParseLine(line.raw.left(equals + 1) + oneLine.toUtf8());
    return;
  }
  // After the section's last non-blank line, so blank lines keep separating the sections.
  qsizetype insertAt = SectionEnd(header);
  // With a header at 0, a key at 1, a blank line at 2 and the next header at 3, insertAt goes from
  // 3 back to 2. The loop never goes above header + 1, so a key never lands before its own header.
  while (insertAt > header + 1 && IsBlank(lines_[static_cast<size_t>(insertAt - 1)].raw)) {
    --insertAt;
  }
  lines_.insert(lines_.begin() + insertAt, ParseLine(keyLine));
}

QByteArray IniFile::Text() const {
  QByteArray text;
  if (bom_) text += "\xEF\xBB\xBF";
  for (const Line& line : lines_) {
    text += line.raw;
    text += lineEnd_;
  }
  return text;
}

bool IniFile::Save(QString* error) {
  const auto fail = [&](const QString& reason) {
    // The reason is prefixed with the file's path.
    if (error != nullptr) *error = path_ + QStringLiteral(": ") + reason;
    return false;
  };
  // Replacing a file we could not read would throw away what it holds.
  if (!loadError_.isEmpty()) return fail(loadError_);

  // QSaveFile writes a temporary file, and only commit replaces the target, so any failure before
  // commit leaves the target as it was.
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  const QByteArray text = Text();
  if (file.write(text) != text.size()) {
    const QString reason = file.errorString();
    // After cancelWriting the temporary file is discarded, not committed.
    file.cancelWriting();
    return fail(reason);
  }
  if (!file.commit()) return fail(file.errorString());
  return true;
}
