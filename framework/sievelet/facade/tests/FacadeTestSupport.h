// Graph-language documents for the facade's tests: the graph element with the metadata every
// graph carries, around the given elements.
#pragma once

#include <string>

namespace sievelet_test {

inline std::string graphDocument(const std::string& body, const std::string& name = "G") {
    return "<graph name=\"" + name + "\" xmlns=\"http://ns.talvo.com/GlintworkGraph\">\n"
           "<metadata name=\"namespace\" value=\"ns\"/>\n"
           "<metadata name=\"vendor\" value=\"v\"/>\n"
           "<metadata name=\"version\" type=\"int\" value=\"1\"/>\n" +
           body + "</graph>\n";
}

}  // namespace sievelet_test
