// The security policy file: which properties of trusted clients' windows
// untrusted clients may read, write or delete, and the site policies the
// server claims to follow.
#include <cstdio>
#include <cstring>

#include "core/os/access.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "ext/security/security.h"

namespace {

// One line of the file and its terminator.
constexpr int kLineBuffer = 200;

SecurityPropertyRule* gRules = nullptr;  // sorted by atom, same atoms in file order
Atom gHighestRuleAtom = 0;
char** gSitePolicies = nullptr;
int gSitePolicyCount = 0;

// A CR as well: a file written with CR LF line ends reads the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char* SkipBlanks(char* p) {
  while (*p && IsBlank(*p)) ++p;
  return p;
}

// The next token at *p, NUL-terminated in place, or null when it is
// missing (end of line, or an opening quote without its closing one). An
// unquoted token also ends at `stop` when one is given; *atStop then says
// whether it did (the stop is consumed).
char* NextToken(char** p, char stop = 0, bool* atStop = nullptr) {
  if (atStop) *atStop = false;
  char* s = SkipBlanks(*p);
  if (!*s) {
    *p = s;
    return nullptr;
  }
  if (*s == '"' || *s == '\'') {
    char* end = std::strchr(s + 1, *s);
    if (!end) {
      *p = s + std::strlen(s);
      return nullptr;
    }
    *end = 0;
    *p = end + 1;
    return s + 1;
  }
  char* e = s;
  while (*e && !IsBlank(*e) && !(stop && *e == stop)) ++e;
  if (atStop && stop && *e == stop) *atStop = true;
  if (*e) {
    *e = 0;
    *p = e + 1;
  } else {
    *p = e;
  }
  return s;
}

void InsertRule(SecurityPropertyRule* rule) {
  SecurityPropertyRule** link = &gRules;
  while (*link && (*link)->name <= rule->name) link = &(*link)->next;
  rule->next = *link;
  *link = rule;
  if (rule->name > gHighestRuleAtom) gHighestRuleAtom = rule->name;
}

Atom Intern(const char* name) {
  Atom a = InternAtomByName(name, static_cast<int>(std::strlen(name)), true);
  return a == BAD_RESOURCE ? None : a;
}

// "property NAME WINDOW ACTIONS"; false when the line is invalid.
bool ParsePropertyLine(char* p) {
  // The tokens stay in the line buffer, each ended in place.
  char* name = NextToken(&p);
  if (!name || !*name) return false;
  int restriction;
  const char* windowProperty = nullptr;
  const char* value = nullptr;
  bool eq = false;
  char* word = NextToken(&p, '=', &eq);
  if (!word || !*word) return false;
  if (!eq && !std::strcmp(word, "root")) {
    restriction = SecurityRootWindow;
  } else if (!eq && !std::strcmp(word, "any")) {
    restriction = SecurityAnyWindow;
  } else {
    restriction = SecurityWindowWithProperty;
    windowProperty = word;
    if (!eq) {
      p = SkipBlanks(p);
      if (*p == '=') {
        eq = true;
        ++p;
      }
    }
    if (eq) {
      value = NextToken(&p);
      if (!value) return false;
    }
  }

  uint8_t actions[3] = {SecurityErrorOperation, SecurityErrorOperation, SecurityErrorOperation};
  uint8_t current = SecurityErrorOperation;
  for (; *p; ++p) {
    switch (*p) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': break;
      case 'a': current = SecurityAllowOperation; break;
      case 'i': current = SecurityIgnoreOperation; break;
      case 'e': current = SecurityErrorOperation; break;
      case 'r': actions[0] = current; break;
      case 'w': actions[1] = current; break;
      case 'd': actions[2] = current; break;
      default: return false;
    }
  }

  Atom nameAtom = Intern(name);
  if (nameAtom == None) return false;
  Atom mustHave = None;
  if (restriction == SecurityWindowWithProperty) {
    mustHave = Intern(windowProperty);
    if (mustHave == None) return false;
  }
  size_t valueBytes = value ? std::strlen(value) + 1 : 0;
  auto* rule = static_cast<SecurityPropertyRule*>(Xalloc(sizeof(SecurityPropertyRule) + valueBytes));
  if (!rule) return false;
  rule->next = nullptr;
  rule->name = nameAtom;
  rule->windowRestriction = restriction;
  rule->mustHaveProperty = mustHave;
  rule->mustHaveValue = nullptr;
  if (value) {
    rule->mustHaveValue = reinterpret_cast<char*>(rule + 1);
    std::memcpy(rule->mustHaveValue, value, valueBytes);
  }
  std::memcpy(rule->actions, actions, sizeof actions);
  InsertRule(rule);
  return true;
}

// "sitepolicy NAME"; a policy that cannot be stored is dropped, the line
// still counts as valid.
bool ParseSitePolicyLine(char* p) {
  char* name = NextToken(&p);
  if (!name) return false;
  size_t n = std::strlen(name);
  auto* copy = static_cast<char*>(Xalloc(n + 1));
  auto* grown = static_cast<char**>(
      XallocResize(gSitePolicies, sizeof(char*) * (static_cast<size_t>(gSitePolicyCount) + 1)));
  if (grown) gSitePolicies = grown;
  if (!copy || !grown) {
    XallocFree(copy);
    return true;
  }
  std::memcpy(copy, name, n + 1);
  gSitePolicies[gSitePolicyCount++] = copy;
  return true;
}

bool StartsWith(const char* p, const char* word) { return std::strncmp(p, word, std::strlen(word)) == 0; }

bool ParseLine(char* line) {
  char* p = SkipBlanks(line);
  if (StartsWith(p, "#")) return true;
  if (StartsWith(p, "property")) return ParsePropertyLine(p + 8);
  if (StartsWith(p, "sitepolicy")) return ParseSitePolicyLine(p + 10);
  return *p == 0;  // a blank line; "root", "any" and the rest are no lines
}

}  // namespace

void SecurityFreePolicy() {
  while (SecurityPropertyRule* r = gRules) {
    gRules = r->next;
    XallocFree(r);
  }
  gHighestRuleAtom = 0;
  for (int i = 0; i < gSitePolicyCount; ++i) XallocFree(gSitePolicies[i]);
  XallocFree(gSitePolicies);
  gSitePolicies = nullptr;
  gSitePolicyCount = 0;
}

void SecurityLoadPolicyFile(const char* path) {
  SecurityFreePolicy();
  if (!path || !*path) return;
  FILE* f = OpenRegularFile(path, "r");
  if (!f) {
    LogPrintf("error opening security policy file %s\n", path);
    return;
  }
  char line[kLineBuffer];
  int number = 0;
  while (std::fgets(line, sizeof line, f)) {
    ++number;
    if (number == 1) {
      char* p = line;
      char* first = NextToken(&p);
      if (!first || std::strcmp(first, "version-1") != 0) {
        LogPrintf("%s: invalid security policy file version, ignoring file\n", path);
        break;
      }
      continue;
    }
    if (!ParseLine(line)) LogPrintf("Line %d of %s invalid, ignoring\n", number, path);
  }
  std::fclose(f);
}

const SecurityPropertyRule* SecurityRulesFor(Atom property) {
  if (property == None || property > gHighestRuleAtom) return nullptr;
  for (const SecurityPropertyRule* r = gRules; r && r->name <= property; r = r->next)
    if (r->name == property) return r;
  return nullptr;
}

char** SecurityGetSitePolicies(int* count) {
  if (count) *count = gSitePolicyCount;
  return gSitePolicies;
}

bool SecurityValueMatches(const char* pattern, const char* text, size_t length) {
  // Iterative, with one back-track point: the last star.
  size_t t = 0, starText = 0;
  const char* star = nullptr;
  const char* p = pattern;
  while (t < length) {
    if (*p == '*') {
      star = p++;
      starText = t;
    } else if (*p && *p == text[t]) {
      ++p;
      ++t;
    } else if (star) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}
