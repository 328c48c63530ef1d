/* The kernel metadata header language: reads an image-kernel source but keeps only the
   language-version header and, for every kernel, its name and metadata block; every other
   token is skipped. Generated into a table-driven LALR(1) parser, class
   Qor_ImageKernelMetadata_yy::parser, over the parser engine of the kernel grammars. */

%require "3.8"
%language "c++"
%skeleton "lalr1.cc"
%defines
%define api.namespace {Qor_ImageKernelMetadata_yy}
%define api.parser.class {parser}
%define api.value.type {Qor::Kernforge::semantic_type}
%define api.location.file none
%define parse.trace
%locations
%parse-param {Qor::Kernforge::ParseHelper& context}
%lex-param {Qor::Kernforge::ParseHelper& context}

%expect 0

%code requires {
#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"
namespace Qor::Kernforge {
class ParseHelper;
}
}

%code {
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/ParserLog.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser_kernel_metadata/KernelMetadataScanner.h"

#define yylex Qor::Kernforge::lexKernelMetadata

/* One parser-log line: this grammar's source name, the action's line in it, the rule's name. */
#define LOG(name) Qor::Kernforge::writeParserLogLine("ImageKernelMetadata", __LINE__, name)

namespace {

/* Adds an entry to the current kernel's metadata; a refused one (a repeated name) recovers. */
void addEntry(Qor::Kernforge::ParseHelper& context, Qor::Kernforge::TSourceLoc loc,
              const Qor::Kernforge::ParserMetadataEntry& entry) {
    if (!context.addKernelMetadataEntry(loc, context.currentKernelRecord().metadata, entry))
        context.markRecovered();
}

}  // namespace
}

%token IDENTIFIER TYPE_NAME FLOATCONSTANT INTCONSTANT BOOLCONSTANT COMMA
%token COLON SEMICOLON LEFT_ANGLE RIGHT_ANGLE QOR_KERNEL STRING_CONSTANT LANGUAGE_VERSION

%start translation_unit

%%

translation_unit
    : language_version kernel_definitions { LOG("translation_unit"); }
    ;

language_version
    : LEFT_ANGLE LANGUAGE_VERSION COLON FLOATCONSTANT SEMICOLON RIGHT_ANGLE {
        LOG("language_version");
        context.setLanguageVersion($4.lex.f);
    }
    | LEFT_ANGLE LANGUAGE_VERSION COLON FLOATCONSTANT RIGHT_ANGLE {
        LOG("language_version");
        context.error(Qor::Kernforge::TSourceLoc{0, 0},
                      "old style language version found, semicolon missing. Use <languageVersion : x.x;>", "", "%s",
                      "");
    }
    | %empty {
        LOG("language_version");
        context.error(Qor::Kernforge::TSourceLoc{0, 0}, "no language version found", "", "%s", "");
    }
    ;

kernel_metadata_entry
    : IDENTIFIER COLON INTCONSTANT SEMICOLON {
        LOG("kernel_metadata_entry");
        addEntry(context, $1.lex.line, Qor::Kernforge::ParseHelper::makeIntMetadataEntry($1.lex.text, $3.lex.i));
    }
    | IDENTIFIER COLON STRING_CONSTANT SEMICOLON {
        LOG("kernel_metadata_entry(str)");
        addEntry(context, $1.lex.line,
                 Qor::Kernforge::ParseHelper::makeStringMetadataEntry($1.lex.text, $3.lex.text));
    }
    ;

kernel_metadata_entries
    : kernel_metadata_entry { LOG("kernel_metadata_entries"); }
    | kernel_metadata_entry kernel_metadata_entries { LOG("kernel_metadata_entries"); }
    ;

optional_kernel_metadata
    : kernel_metadata
    ;

kernel_metadata
    : LEFT_ANGLE kernel_metadata_entries RIGHT_ANGLE {
        LOG("kernel_metadata");
        context.applyScannerMode();
    }
    ;

kernel_definitions
    : kernel_definition { LOG("kernel_definitions"); }
    | kernel_definition { } kernel_definitions { LOG("kernel_definitions"); }
    ;

kernel_definition
    : { context.beginKernelDefinition(); } QOR_KERNEL IDENTIFIER {
        /* Each kernel keeps its own name; kernelName holds the last one read. */
        context.kernelName = $3.lex.text;
        context.currentKernelRecord().name = $3.lex.text;
    } optional_kernel_metadata ignore_text
    ;

ignore_text
    : ignore
    | ignore ignore_text
    ;

ignore
    : TYPE_NAME
    | IDENTIFIER
    | SEMICOLON
    | LEFT_ANGLE
    | RIGHT_ANGLE
    | FLOATCONSTANT
    | INTCONSTANT
    | BOOLCONSTANT
    | STRING_CONSTANT
    | COLON
    ;

%%

namespace Qor_ImageKernelMetadata_yy {

// Syntax errors go to the parse context at the scanner's current position.
void parser::error(const location_type&, const std::string& message) {
    context.reportSyntaxError(Qor::Kernforge::currentLocation, std::string(), message);
}

}  // namespace Qor_ImageKernelMetadata_yy
