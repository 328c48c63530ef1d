// Compiles a list of function-library texts into one FunctionLibrary, each library after the
// libraries it imports. A first pass reads every text's declared name and imports; a stable
// selection sort orders them (the earliest text whose imports are all placed comes next); then
// each text is compiled against the libraries compiled before it. An ordering that cannot be
// completed (a cycle, an import no text declares) is one diagnostic and the remaining texts are
// compiled in their current order. Only the caller's definitions are used, not the standard ones.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/FunctionLibrary.h"

namespace Qor::Kernforge {

class LibraryFrontEndCompiler {
public:
    struct LibraryData {
        std::string source;
        int index = 0;  // position in the input list: the input-string id of its diagnostics
        std::string name;
        std::vector<std::string> imports;
    };
    using LibraryList = std::vector<LibraryData>;

    LibraryFrontEndCompiler(const std::vector<std::string>& librarySources,
                            const std::map<std::string, std::string>& definitions);
    ~LibraryFrontEndCompiler();

    // The result, also when it holds errors.
    std::shared_ptr<FunctionLibrary> functionLibrary() const { return functionLibrary_; }

private:
    std::vector<ErrorWarningInfo> sortLibrariesIntoCompileOrder();
    // The first pass over one text: its declared name and imports (InternalException
    // "frontEnd.frontEndDatas().size() == 1" when the text is not exactly one library).
    void updateLibraryName(LibraryData& library) const;
    // Reorders [first, last) in place; returns where the ordering stopped (last when complete).
    static LibraryList::iterator dependencySort(LibraryList::iterator first, LibraryList::iterator last);
    static bool isSubset(const std::set<std::string>& known, const LibraryData& library);

    std::map<std::string, std::string> definitions_;
    LibraryList libraries_;
    std::shared_ptr<FunctionLibrary> functionLibrary_;
};

}  // namespace Qor::Kernforge
