// Build step: makes the server's font directory from a directory of
// compressed PCF fonts and its index. Each .pcf.gz named in the source
// "fonts.dir" is unpacked to a .pcf of a lower-case name, "fonts.dir" is
// written for those files, and an alias file becomes "fonts.ali". Programs
// that ask for Arial first (ImageMagick's display) find Helvetica, its
// metric twin, under that name instead of failing.
//   makefontdir <source dir> <alias file> <output dir>
#include <sys/stat.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool Unpack(const std::string& from, const std::string& to) {
  gzFile in = gzopen(from.c_str(), "rb");
  if (!in) return false;
  std::string tmp = to + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) {
    gzclose(in);
    return false;
  }
  char buf[65536];
  int n;
  bool ok = true;
  while ((n = gzread(in, buf, sizeof buf)) > 0)
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) ok = false;
  if (n < 0) ok = false;
  gzclose(in);
  if (std::fclose(out) != 0) ok = false;
  if (!ok || std::rename(tmp.c_str(), to.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: makefontdir <source dir> <alias file> <output dir>\n";
    return 2;
  }
  std::string src = argv[1], aliasFile = argv[2], out = argv[3];
  for (std::string d : {out.substr(0, out.rfind('/')), out}) mkdir(d.c_str(), 0755);

  std::ifstream index(src + "/fonts.dir");
  if (!index) {
    std::cerr << "makefontdir: " << src << "/fonts.dir cannot be read\n";
    return 1;
  }
  std::string line;
  std::getline(index, line);  // the count
  std::vector<std::pair<std::string, std::string>> entries;
  while (std::getline(index, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos) continue;
    std::string file = line.substr(0, sp);
    size_t name = line.find_first_not_of(" \t", sp);
    if (name == std::string::npos || !EndsWith(file, ".pcf.gz")) continue;
    std::string target = Lower(file.substr(0, file.size() - 3));
    if (!Unpack(src + "/" + file, out + "/" + target)) {
      std::cerr << "makefontdir: " << file << " cannot be unpacked\n";
      return 1;
    }
    entries.emplace_back(target, line.substr(name));
  }
  std::ofstream dir(out + "/fonts.dir.tmp");
  dir << entries.size() << "\n";
  for (auto& e : entries) dir << e.first << " " << e.second << "\n";
  dir.close();
  if (!dir || std::rename((out + "/fonts.dir.tmp").c_str(), (out + "/fonts.dir").c_str()) != 0) {
    std::cerr << "makefontdir: fonts.dir cannot be written\n";
    return 1;
  }

  std::ifstream aliases(aliasFile);
  std::stringstream text;
  if (aliases) text << aliases.rdbuf();
  std::ofstream ali(out + "/fonts.ali");
  ali << text.str();
  const std::string helvetica = "-adobe-helvetica-";
  for (auto& e : entries) {
    std::string name = Lower(e.second);
    if (name.compare(0, helvetica.size(), helvetica) == 0)
      ali << "\"-monotype-arial-" << name.substr(helvetica.size()) << "\" \"" << name << "\"\n";
  }
  if (!ali) {
    std::cerr << "makefontdir: fonts.ali cannot be written\n";
    return 1;
  }
  std::cout << "makefontdir: " << entries.size() << " fonts in " << out << "\n";
  return 0;
}
