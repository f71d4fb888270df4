/*
 * Supplies the dictionary tests with texts to open, ways to change a file on disk, and results in
 * a form that assertions can compare and print. Most texts are written in UTF-8 in the source and
 * pass through EucJp, so offsets into them count EUC-JP bytes. Lookups add the closing space to a
 * reading and return a string, which lets the normal search and the probing one be compared
 * directly.
 */
#include "tests/dict/dict_test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dict/lookup.h"
#include "dict/lookup_for_testing.h"

namespace kanadamari {

void SetModifiedTime(const std::string& path, long seconds) {
  // Access and modification time both get whole seconds with no nanoseconds, so files given the
  // same value have equal times.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

Tables TablesOf(const Dictionary& d) {
  Tables t;
  // A null table becomes an empty vector. The copy stays usable after the dictionary is closed.
  if (d.ariTable != nullptr) t.ari.assign(d.ariTable, d.ariTable + d.ariCount);
  if (d.nasiTable != nullptr) t.nasi.assign(d.nasiTable, d.nasiTable + d.nasiCount);
  return t;
}

// GoogleTest finds this by its name and namespace and calls it when an assertion on Tables fails,
// printing for example "ari { 33 48 60 } nasi { 83 103 121 146 }".
void PrintTo(const Tables& tables, std::ostream* out) {
  *out << "ari {";
  for (uint32_t o : tables.ari) *out << " " << o;
  *out << " } nasi {";
  for (uint32_t o : tables.nasi) *out << " " << o;
  *out << " }";
}

// Tests depend on its byte offsets, so changing a line shifts them. The comment and header take 11
// + 22 = 33 bytes, and the おおきk line takes 15 with two bytes for each Japanese character, so あk
// starts at 48. Okuri-ari entries run in descending order, okuri-nasi entries in ascending order.
std::string SmallDictionary() {
  return EucJp(
      ";; comment\n"
      ";; okuri-ari entries.\n"
      "おおきk /大き/\n"
      "あk /開/明/\n"
      ";; okuri-nasi entries.\n"
      "かんじ /漢字/監/幹/\n"
      "きょうと /京都府/\n"
      "しんかんせん /新幹線/新/\n");
}

const std::vector<Fixture>& Fixtures() {
  // Built on the first call and kept until the program ends, so references into it, such as those
  // FixtureText returns, stay valid.
  static const std::vector<Fixture> fixtures = {
      {"small", SmallDictionary()},
      {"only okuri-nasi", EucJp(";; okuri-nasi entries.\nあ /亜/\nい /胃/\n")},
      {"okuri-nasi header without entries", EucJp(";; okuri-ari entries.\nあk /開/\n"
                                                  ";; okuri-nasi entries.\n")},
      {"empty and comment lines before the header",
       EucJp("\n;; SKK-JISYO\r\n\r\n;\n;; okuri-nasi entries.\nあ /亜/\n")},
      {"comment lines inside sections",
       EucJp(";; okuri-ari entries.\nかk /書/\n;; note\nあk /開/\n;; okuri-nasi entries.\n"
             "あ /亜/\n;; note one\n;; note two\nい /胃/\nう /鵜/\n")},
      {"empty lines inside sections",
       EucJp(";; okuri-ari entries.\n\nあk /開/\n;; okuri-nasi entries.\nあ /亜/\n\nい /胃/\n")},
      {"CRLF line ends",
       EucJp(";; okuri-ari entries.\r\nあk /開/\r\n;; okuri-nasi entries.\r\nあ /亜/\r\n"
             "い /胃/意/\r\n")},
      {"last line without newline", EucJp(";; okuri-nasi entries.\nあ /亜/\nい /胃/")},
      {"long lines", EucJp(";; a comment line that is well over thirty-two bytes long\n"
                           ";; okuri-ari entries. and some more text after the header\n"
                           "あk /開/明/空/飽/厭/倦/\n"
                           ";; okuri-nasi entries.\n"
                           "あ /亜/阿/唖/娃/阿/哀/愛/挨/姶/逢/葵/茜/穐/悪/握/渥/旭/葦/芦/\n"
                           "いきおい /勢い/\n")},
      {"prefix readings", EucJp(";; okuri-nasi entries.\nか /化/\nかな /仮名/\nかなり /可也/\n")},
      {"Latin readings",
       EucJp(";; okuri-ari entries.\nかk /書/\n;; okuri-nasi entries.\n>わたs /私/\n"
             "abc /ABC/\nok /OK/\n")},
      {"entries without candidates", EucJp(";; okuri-nasi entries.\nあ /\nい\nう /鵜/\nえ /絵/\n")},
      {"unsorted okuri-nasi section",
       EucJp(";; okuri-nasi entries.\nか /化/\nあ /亜/\nさ /差/\nい /胃/\nた /他/\n"
             "う /鵜/\nな /名/\n")},
      {"empty file", ""},
      {"only comments", EucJp(";; okuri-ari\n;; nothing else\n\n")},
      {"text before the header", EucJp("あ /亜/\n;; okuri-nasi entries.\nい /胃/\n")},
      {"okuri-ari header last", EucJp(";; okuri-nasi entries.\nあ /亜/\n;; okuri-ari entries.\n")},
  };
  return fixtures;
}

const std::string& FixtureText(const char* name) {
  for (const Fixture& f : Fixtures()) {
    // Converting to std::string compares the characters; two const char* would compare addresses.
    if (std::string(f.name) == name) return f.contents;
  }
  throw std::runtime_error(std::string("no fixture ") + name);
}

std::string GeneratedDictionary(int entries, int commentEvery, std::vector<std::string>* readings) {
  std::string text = ";; generated\n;; okuri-ari entries.\n";
  text += EucJp("わすr /忘/\nあk /開/\n");
  text += ";; okuri-nasi entries.\n";
  readings->clear();
  for (int i = 0; i < entries; ++i) {
    // Fixed-width hexadecimal keeps byte order equal to numeric order.
    char reading[16];
    // Steps of 3 leave gaps for readings that are not there: r000001 is followed by r000004. Six
    // digits keep the width fixed up to ffffff, which is enough for about 5.5 million entries.
    std::snprintf(reading, sizeof reading, "r%06x", i * 3 + 1);
    readings->push_back(reading);
    // The second candidate is 0 to 6 x's long, so line lengths vary and offsets cannot be guessed
    // from the entry number. Entry 0 is "r000001 /c0//", entry 8 is "r000019 /c8/x/".
    text +=
        std::string(reading) + " /c" + std::to_string(i) + "/" + std::string(i % 7, 'x') + "/\n";
    // The first test keeps 0 from reaching the modulo. With 13, comments follow entries 0, 13, 26
    // and so on.
    if (commentEvery > 0 && i % commentEvery == 0) text += ";; comment " + std::to_string(i) + "\n";
  }
  return text;
}

std::string CopyInstalledDictionary(const TempDir& dir, const std::string& name) {
  std::string contents = ReadWholeFile("/usr/share/skk/" + name);
  // An empty path tells the caller to skip its test; an installed file with no contents counts as
  // missing too.
  if (contents.empty()) return "";
  return dir.Write(name, contents);
}

namespace {

std::string Result(const CandidateText& text) {
  // Null bytes mean that no entry was found, which keeps a miss apart from a found but empty text.
  if (text.bytes == nullptr) return "<none>";
  return std::string(text.View());
}

}  // namespace

std::string Lookup(Dictionary* dictionary, const std::string& reading) {
  // The space that ends a reading in the file belongs to the key, so か asks for か and not for かな.
  std::string key = reading + " ";
  return Result(LookupCandidates(dictionary, key.data(), key.size()));
}

std::string LookupByProbes(Dictionary* dictionary, const std::string& reading) {
  std::string key = reading + " ";
  return Result(LookupCandidatesByProbes(dictionary, key.data(), key.size()));
}

// The candidate's bytes go in unconverted, and a slash inside it would split it in two.
std::string OneEntryDictionary(const std::string& candidate) {
  return ";; okuri-ari entries.\n;; okuri-nasi entries.\nkana /" + candidate + "/\n";
}

bool ReplaceByRename(const std::string& path, const std::string& contents) {
  // The new file is written beside the old one, so the rename stays within one directory. If the
  // write fails, the rename is not tried and the old file remains.
  return WriteWholeFile(path + ".new", contents) &&
         std::rename((path + ".new").c_str(), path.c_str()) == 0;
}

bool RewriteInPlace(const std::string& path, const std::string& contents) {
  // The new bytes go in with one write before the file is cut to their length, so that a reader
  // never finds it empty, however long the writer is kept from its CPU in between.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // Opened without O_CREAT: the file must already exist.
  if (fd < 0) return false;
  bool written =
      ::pwrite(fd, contents.data(), contents.size(), 0) == static_cast<ssize_t>(contents.size()) &&
      ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0;
  // close() comes first in the condition, so the descriptor is released even when the write
  // failed. A short write also counts as failure, and then the file is not cut.
  return ::close(fd) == 0 && written;
}

}  // namespace kanadamari
