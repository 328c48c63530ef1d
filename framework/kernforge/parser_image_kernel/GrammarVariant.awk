# Cuts one kernel language's grammar or scanner out of the shared source (KernelGrammar.y,
# KernelScanner.l). Run as
#   awk -v lang=<image|material|vertex> -v Grammar=<MaterialKernel> -v grammar=<materialkernel>
#       -v out=<file> -f GrammarVariant.awk <source>
# Marks, each naming one or more of image, material and vertex:
#   - a line ending in "//@" and languages belongs to those languages only (the mark goes);
#   - the lines between a line "//@if" and languages and a line "//@endif" do as well.
# Every line that is cut, and every line of a mark, stays as an empty line, so line numbers are
# those of the shared source. "@Grammar@" and "@grammar@" become the language's grammar name.
# A misplaced mark, or a language that is not one of the three, is an error.

function fail(message) {
    printf("%s:%d: %s\n", FILENAME, FNR, message) > "/dev/stderr"
    failed = 1
    exit 1
}

function wanted(list,    n, i, names, found) {
    n = split(list, names, /[ \t]+/)
    found = 0
    for (i = 1; i <= n; ++i) {
        if (names[i] == "") continue
        if (names[i] != "image" && names[i] != "material" && names[i] != "vertex")
            fail("unknown language '" names[i] "'")
        if (names[i] == lang) found = 1
    }
    return found
}

BEGIN {
    if (lang != "image" && lang != "material" && lang != "vertex") {
        print "GrammarVariant.awk: lang must be image, material or vertex" > "/dev/stderr"
        failed = 1
        exit 1
    }
    if (out == "") {
        print "GrammarVariant.awk: no output file (out)" > "/dev/stderr"
        failed = 1
        exit 1
    }
    printf("") > out
    inBlock = 0
    keep = 1
}

{
    line = $0
    if (line ~ /^[ \t]*\/\/@if([ \t]+[a-z]+)+[ \t]*$/) {
        if (inBlock) fail("//@if inside another")
        sub(/^[ \t]*\/\/@if[ \t]+/, "", line)
        inBlock = 1
        keep = wanted(line)
        print "" > out
        next
    }
    if (line ~ /^[ \t]*\/\/@endif[ \t]*$/) {
        if (!inBlock) fail("//@endif without //@if")
        inBlock = 0
        keep = 1
        print "" > out
        next
    }
    if (line ~ /\/\/@(if|endif)/) fail("malformed mark")
    if (match(line, /[ \t]*\/\/@([ \t]+[a-z]+)+[ \t]*$/)) {
        list = substr(line, RSTART)
        sub(/^[ \t]*\/\/@[ \t]+/, "", list)
        line = substr(line, 1, RSTART - 1)
        if (!wanted(list)) {
            print "" > out
            next
        }
    }
    if (!keep) {
        print "" > out
        next
    }
    gsub(/@Grammar@/, Grammar, line)
    gsub(/@grammar@/, grammar, line)
    print line > out
}

END {
    if (failed) exit 1
    if (inBlock) {
        print FILENAME ": //@if without //@endif" > "/dev/stderr"
        exit 1
    }
}
