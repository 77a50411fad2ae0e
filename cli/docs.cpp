/*
 * Turns the option definitions of a CLI11 program into a man page and into completion scripts for
 * bash and zsh. The three generators walk the same visible commands and ask the same small helpers
 * for spellings, value names and repeatability, so a new option appears in each output without a
 * change here. What CLI11 cannot tell, such as the values an option takes or whether it names a
 * file, comes from DocExtras, keyed by the option's spelling with its dashes. Text is escaped at
 * the point of output, by the rules of the format it goes into.
 */
#include "cli/docs.h"

#include <algorithm>
#include <sstream>

namespace bfcli {
namespace {

// A command registered with an empty group is hidden: it gets no entry in the page or the
// completions.
bool Visible(const CLI::App* sub) { return !sub->get_group().empty(); }

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* s) { return Visible(s); });
}

bool IsHelp(const CLI::Option* o) {
  const auto& l = o->get_lnames();
  return std::find(l.begin(), l.end(), "help") != l.end();
}

bool IsFlag(const CLI::Option* o) { return o->get_expected_max() == 0; }

// Help is left out because each generator writes its own help entry; kept here, it would appear
// twice.
std::vector<const CLI::Option*> Named(const CLI::App* a) {
  return a->get_options([](const CLI::Option* o) { return o->nonpositional() && !IsHelp(o); });
}

std::vector<const CLI::Option*> Positionals(const CLI::App* a) {
  return a->get_options([](const CLI::Option* o) { return !o->nonpositional(); });
}

// Short spellings come first, with their dashes: -j, then --jobs. DocExtras keys are compared with
// these strings, so they need the dashes too.
std::vector<std::string> Spellings(const CLI::Option* o) {
  std::vector<std::string> v;
  for (const auto& s : o->get_snames()) v.push_back("-" + s);
  for (const auto& l : o->get_lnames()) v.push_back("--" + l);
  return v;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// What stands for the value in the page: the type name without its checks.
std::string Metavar(const CLI::Option* o) {
  std::string t = o->get_type_name();
  // CLI11 appends the names of an option's checks after a colon, so a type name like N:CHECK gives
  // N.
  if (const size_t colon = t.find(':'); colon != std::string::npos) t.resize(colon);
  return t.empty() ? "VALUE" : t;
}

// The policy counts as well as the maximum: an option set to expected(1) with TakeAll takes one
// value at a time but may be given again.
bool Repeats(const CLI::Option* o) {
  return o->get_expected_max() > 1 || o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

std::string Synopsis(const CLI::App& app, const CLI::App* sub) {
  std::string s = "\\fB" + app.get_name() + " " + sub->get_name() + "\\fR";
  if (!Named(sub).empty()) s += " [\\fIOPTIONS\\fR]";
  for (const CLI::Option* p : Positionals(sub))
    s += " \\fI" + Upper(p->get_name(true)) + "\\fR" + (p->get_expected_max() > 1 ? "..." : "");
  return s;
}

// The first spelling found in the map decides. The pointer leads into x.Values, so it lives no
// longer than x; nullptr means that no list was given.
const std::vector<std::string>* ValuesOf(const DocExtras& x, const CLI::Option* o) {
  for (const std::string& n : Spellings(o))
    if (auto it = x.Values.find(n); it != x.Values.end()) return &it->second;
  return nullptr;
}

bool TakesFile(const DocExtras& x, const CLI::Option* o) {
  for (const std::string& n : Spellings(o))
    if (std::find(x.FileOptions.begin(), x.FileOptions.end(), n) != x.FileOptions.end())
      return true;
  return false;
}

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// Shell-quoted in single quotes.
std::string Quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens the string again: it's becomes 'it'\''s'.
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Text for inside a zsh _arguments description: [ ] : and \ escaped.
std::string ZshText(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    // A dot or single quote at the start of a line would make roff read the line as a request. The
    // zero-width \& before it keeps it text, so .x becomes \&.x.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string ManPage(const CLI::App& app, const DocExtras& x) {
  std::ostringstream m;
  const std::string name = app.get_name();
  m << ".TH " << Upper(name) << " 1 \"\" \"" << Roff(x.Version) << "\" \"User Commands\"\n";
  m << ".SH NAME\n" << name << " \\- " << Roff(app.get_description()) << "\n";
  m << ".SH SYNOPSIS\n";
  for (const CLI::App* sub : Commands(app)) m << Synopsis(app, sub) << "\n.br\n";
  m << "\\fB" << name << "\\fR \\fB\\-\\-version\\fR | \\fB\\-\\-help\\fR\n";
  m << ".SH COMMANDS\n";
  for (const CLI::App* sub : Commands(app)) {
    m << ".SS \"" << sub->get_name() << "\"\n";
    // The period is added here, so command descriptions are written without one.
    m << Roff(sub->get_description()) << ".\n";
    for (const CLI::Option* p : Positionals(sub))
      m << ".TP\n\\fI" << Upper(p->get_name(true)) << "\\fR\n" << Roff(p->get_description())
        << "\n";
    for (const CLI::Option* o : Named(sub)) {
      m << ".TP\n";
      std::vector<std::string> spelled;
      for (const std::string& s : Spellings(o)) spelled.push_back("\\fB" + Roff(s) + "\\fR");
      m << Join(spelled, ", ");
      if (!IsFlag(o)) m << " \\fI" << Metavar(o) << "\\fR";
      m << "\n" << Roff(o->get_description());
      if (const auto* v = ValuesOf(x, o)) m << " (" << Roff(Join(*v, ", ")) << ")";
      if (Repeats(o)) m << "; may be given more than once";
      m << "\n";
    }
  }
  m << ".SH OPTIONS\n.TP\n\\fB\\-\\-version\\fR\nPrint the module's version and sign texts.\n";
  m << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nPrint the options of the program or of a command.\n";
  // A section's body goes out as it is, since it is roff already; passing it through Roff would
  // print its escapes as text.
  for (const auto& [title, body] : x.Sections) m << ".SH " << Upper(title) << "\n" << body << "\n";
  return m.str();
}

std::string BashCompletion(const CLI::App& app, const DocExtras& x) {
  std::ostringstream b;
  const std::string fn = "_" + app.get_name();
  std::vector<std::string> names;
  for (const CLI::App* sub : Commands(app)) names.push_back(sub->get_name());
  b << "# bash completion for " << app.get_name() << "; generated from its option definitions\n";
  b << fn << "() {\n";
  b << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  b << "  local cmd=\"\" i\n";
  b << "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  // Finds the command among the words before the cursor. The word being typed is not looked at, so
  // a half-typed command still completes as one.
  b << "    case \"${COMP_WORDS[i]}\" in " << Join(names, "|")
    << ") cmd=\"${COMP_WORDS[i]}\"; break ;; esac\n";
  b << "  done\n";
  b << "  if [[ -z \"$cmd\" ]]; then\n";
  b << "    COMPREPLY=($(compgen -W " << Quote(Join(names, " ") + " --help --version")
    << " -- \"$cur\"))\n    return\n  fi\n";
  b << "  local opts=\"\"\n  case \"$cmd\" in\n";
  for (const CLI::App* sub : Commands(app)) {
    std::vector<std::string> all = {"--help"};
    for (const CLI::Option* o : Named(sub))
      for (const std::string& s : Spellings(o)) all.push_back(s);
    b << "    " << sub->get_name() << ")\n";
    b << "      opts=" << Quote(Join(all, " ")) << "\n";
    b << "      case \"$prev\" in\n";
    for (const CLI::Option* o : Named(sub)) {
      // A flag takes no value, so the word after it completes like any other.
      if (IsFlag(o)) continue;
      b << "        " << Join(Spellings(o), "|") << ")\n";
      // compgen -W splits its list at white space, so a value holding a space would be offered in
      // pieces.
      if (const auto* v = ValuesOf(x, o))
        b << "          COMPREPLY=($(compgen -W " << Quote(Join(*v, " ")) << " -- \"$cur\"))\n";
      else if (TakesFile(x, o))
        b << "          COMPREPLY=($(compgen -f -- \"$cur\"))\n";
      // Returns for an option with neither values nor files too, so that the command's options are
      // not offered where its value belongs.
      b << "          return ;;\n";
    }
    b << "      esac ;;\n";
  }
  b << "  esac\n";
  b << "  if [[ \"$cur\" == -* ]]; then\n";
  b << "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
  b << "  else\n";
  b << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  b << "  fi\n";
  b << "}\n";
  // With -o filenames readline quotes spaces in the results and adds a slash to folders.
  b << "complete -o filenames -o bashdefault -F " << fn << " " << app.get_name() << "\n";
  return b.str();
}

std::string ZshCompletion(const CLI::App& app, const DocExtras& x) {
  std::ostringstream z;
  const std::string name = app.get_name();
  z << "#compdef " << name << "\n";
  z << "# zsh completion for " << name << "; generated from its option definitions\n";
  z << "_" << name << "() {\n";
  z << "  local curcontext=\"$curcontext\" state line\n";
  z << "  typeset -A opt_args\n";
  z << "  local -a commands\n";
  z << "  commands=(\n";
  for (const CLI::App* sub : Commands(app))
    z << "    " << Quote(sub->get_name() + ":" + sub->get_description()) << "\n";
  z << "  )\n";
  // The first argument sets the state to command. The '*::' form then cuts words down to the
  // remaining arguments, which is why the script finds the command in $words[1].
  z << "  _arguments -C '(- *)--version[print the version]' '(- *)'{-h,--help}'[print help]' "
       "'1: :->command' '*:: :->args'\n";
  z << "  case $state in\n";
  z << "    command) _describe -t commands 'command' commands ;;\n";
  z << "    args)\n      case $words[1] in\n";
  for (const CLI::App* sub : Commands(app)) {
    z << "        " << sub->get_name() << ")\n          _arguments \\\n";
    for (const CLI::Option* o : Named(sub)) {
      const auto spelled = Spellings(o);
      std::string spec;
      const std::string desc = "[" + ZshText(o->get_description()) + "]";
      std::string value;
      if (!IsFlag(o)) {
        // An option's value is written as :message:action. The action is a list in parentheses,
        // _files, or a single space, which shows the message and offers nothing.
        value = ":" + ZshText(Upper(Metavar(o))) + ":";
        if (const auto* v = ValuesOf(x, o)) value += "(" + Join(*v, " ") + ")";
        else if (TakesFile(x, o)) value += "_files";
        else value += " ";
      }
      const std::string rep = Repeats(o) ? "*" : "";
      const std::string eq = IsFlag(o) ? "" : "=";
      if (spelled.size() == 1) {
        spec = Quote(rep + spelled[0] + eq + desc + value);
      } else {
        // Giving one spelling rules out the others unless the option repeats. The braces stay
        // outside the quotes so that zsh expands them into one spec per spelling: -j and --jobs
        // with value N give '(-j --jobs)'{-j,--jobs}'=[...]:N: '.
        const std::string excl = rep.empty() ? "(" + Join(spelled, " ") + ")" : "*";
        spec = Quote(excl) + "{" + Join(spelled, ",") + "}" + Quote(eq + desc + value);
      }
      z << "            " << spec << " \\\n";
    }
    // Each spec above ends in a line continuation, so this last one has to follow even when a
    // command has no options.
    z << "            '(- *)'{-h,--help}'[print help]'";
    if (!Positionals(sub).empty()) z << " \\\n            '*:file:_files'";
    z << " ;;\n";
  }
  z << "      esac ;;\n  esac\n}\n";
  z << "_" << name << " \"$@\"\n";
  return z.str();
}

}  // namespace bfcli
