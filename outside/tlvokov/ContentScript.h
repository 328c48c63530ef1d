// The content language of the player stand-in: a small line-based script.
//
//   # a comment                     (also blank lines)
//   gateway <dotted name>           the content object the host reaches (KovObjectGetClassObject);
//                                   its method "sendRequestToAS" runs the handler named by its
//                                   first value with the other values as $1, $2, ...
//   on <name> ... end               a handler; "load" runs when the content is loaded, "start"
//                                   once the player's stage takes messages
//
// Statements (words are separated by blanks; "double quotes" group, with \" and \\ inside;
// $name, ${name}, $1.., $# (count) and $* (all values, blank-separated) are replaced; a word
// "@list" stands for every element of a list):
//   set <var> <word>                 append <var> <word>
//   call <Class>.<member> <args...>  a host method; the result text in $result, a raised
//                                   exception in $error, $errortype, $errornumber (else empty)
//   invoke <args...>                 call ExtensionMgr.invoke <args...>
//   exit <code>                      call Application.externalAppExit 0 <code>
//   get <var> <Class>.<prop>|<Class>[<n>]    put <Class>.<prop>|<Class>[<n>] <value>
//   members <list> <Class>           the enumerable property names of a host class
//   split <list> <text>              Windows command-line rules; $list.count, $list.1, ...
//   strip <var> <prefix> <text>      var := text without prefix (empty when it lacks it)
//   unescape <var> <text>            var := text with the installer's "#A".."#F" escapes resolved
//                                   ('#', '&', apostrophe, double quote, '<', '>')
//   escape <var> <text>              var := text with those six characters escaped again
//   unquote <var> <text>             var := text without one pair of enclosing double quotes
//   xml <list> <file> <dotted key>   the children of the element at the key path, as
//                                   name/value pairs (attribute "key" or the element name;
//                                   attribute "value" or the text); $list.count 0 when absent
//   list <list> <words...>           push <list> <word>
//   if <a> ==|!=|starts <b> ... [else ...] end       foreach <var> <list> ... end
//   trace <words...>                 throw <type> <number> <text>
//   stop                             leaves the handler
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tlvokov {

struct Statement {
    std::string op;
    std::vector<std::string> words;  // raw words, replaced when the statement runs
    int line = 0;
    std::vector<Statement> body, elseBody;
};

struct ContentProgram {
    std::string gateway;
    std::map<std::string, std::vector<Statement>> handlers;
};

// Limits that keep a content from exhausting the player.
constexpr size_t kMaxContentBytes = 1 << 20;
constexpr int kMaxNesting = 32;

// Reads a content; false with "line N: reason" for anything malformed.
bool parseContent(std::string_view text, ContentProgram& out, std::string& error);
// One line's words (quotes grouped and escapes resolved); false on an open quote.
bool splitWords(std::string_view line, std::vector<std::string>& words);

// What a running content asks of the player.
class ContentHost {
public:
    virtual ~ContentHost() = default;
    struct Outcome {
        std::string result;
        bool raised = false;
        std::string error, errorType;
        int32_t errorNumber = 0;
    };
    virtual Outcome callHost(const std::string& cls, const std::string& member,
                             const std::vector<std::string>& args) = 0;
    virtual Outcome getHost(const std::string& cls, const std::string& prop, bool index) = 0;
    virtual Outcome putHost(const std::string& cls, const std::string& prop, bool index,
                            const std::string& value) = 0;
    virtual std::vector<std::string> membersOf(const std::string& cls) = 0;
    virtual void trace(const std::string& line) = 0;
    virtual void raiseForHost(const std::string& type, int32_t number, const std::string& text) = 0;
    // Reads an XML file (Windows path text) into pairs; false when it cannot.
    virtual bool readXmlPairs(const std::string& file, const std::string& key,
                              std::vector<std::string>& pairs) = 0;
};

// Runs handlers of a program; variables live as long as the runner.
class ContentRunner {
public:
    ContentRunner(const ContentProgram& program, ContentHost& host) : program_(program), host_(host) {}
    // Runs the handler `name` with the values; false when there is none.
    bool run(const std::string& name, const std::vector<std::string>& values);
    const std::map<std::string, std::string>& variables() const { return vars_; }

private:
    struct Frame {
        std::vector<std::string> values;
    };
    enum class Flow { Next, Stop };
    Flow block(const std::vector<Statement>& statements, Frame& frame);
    Flow statement(const Statement& s, Frame& frame);
    std::vector<std::string> expand(const std::vector<std::string>& words, size_t from, Frame& frame);
    std::string substitute(const std::string& word, Frame& frame);
    void storeList(const std::string& name, const std::vector<std::string>& items);
    std::vector<std::string> list(const std::string& name);
    void storeOutcome(const ContentHost::Outcome& o);

    const ContentProgram& program_;
    ContentHost& host_;
    std::map<std::string, std::string> vars_;
    int depth_ = 0;
};

}  // namespace tlvokov
