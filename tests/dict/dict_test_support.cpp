#include "tests/dict/dict_test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dict/lookup.h"

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kanadamari-dict-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 64,
      FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
  std::string file = path_ + "/" + name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + file);
  return file;
}

std::string Euc(const std::string& utf8) {
  iconv_t cd = ::iconv_open("EUC-JP", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  std::size_t r = ::iconv(cd, &in, &inLeft, &to, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed: " + utf8);
  out.resize(out.size() - outLeft);
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void SetFileTime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

Tables TablesOf(const Dictionary& d) {
  Tables t;
  if (d.ariTable != nullptr) t.ari.assign(d.ariTable, d.ariTable + d.ariCount);
  if (d.nasiTable != nullptr) t.nasi.assign(d.nasiTable, d.nasiTable + d.nasiCount);
  return t;
}

std::string SmallDictionary() {
  return Euc(
      ";; comment\n"
      ";; okuri-ari entries.\n"
      "おおきk /大き/\n"
      "あk /開/明/\n"
      ";; okuri-nasi entries.\n"
      "かんじ /漢字/監/幹/\n"
      "きょうと /京都府/\n"
      "しんかんせん /新幹線/新/\n");
}

std::string CopyLargeDictionary(const TempDir& dir) {
  std::string contents = ReadWholeFile("/usr/share/skk/SKK-JISYO.L");
  if (contents.empty()) return "";
  return dir.Write("SKK-JISYO.L", contents);
}

namespace {

std::string Result(char* text, std::size_t length) {
  if (text == nullptr) return "<none>";
  std::string s(text, length);
  std::free(text);
  return s;
}

}  // namespace

std::string Lookup(Dictionary* dictionary, const std::string& reading) {
  std::string key = reading + " ";
  std::size_t length = 0;
  char* text = LookupCandidates(dictionary, key.data(), key.size(), &length);
  return Result(text, length);
}

std::string LookupByProbes(Dictionary* dictionary, const std::string& reading) {
  std::string key = reading + " ";
  std::size_t length = 0;
  char* text = LookupCandidatesByProbes(dictionary, key.data(), key.size(), &length);
  return Result(text, length);
}
