/* The image-kernel grammar: kernels with metadata, parameters, inputs and outputs, libraries,
   imports and bare lists of declarations and functions. Generated into a table-driven LALR(1)
   parser, class Qor_ImageKernel_yy::parser. The semantic actions are still empty: the grammar
   accepts and rejects texts and reports syntax errors; a rule without an action hands its first
   value on. Mid-rule actions are written as empty blocks so that the rules keep their numbers. */

%require "3.8"
%language "c++"
%skeleton "lalr1.cc"
%defines
%define api.namespace {Qor_ImageKernel_yy}
%define api.parser.class {parser}
%define api.value.type {Qor::Kernforge::semantic_type}
%define api.location.file none
%define parse.trace
%locations
%parse-param {Qor::Kernforge::ParseHelper& context}
%lex-param {Qor::Kernforge::ParseHelper& context}

/* The dangling else: ELSE is shifted and pairs with the innermost if. */
%expect 1

%code requires {
#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"
namespace Qor::Kernforge {
class ParseHelper;
}
}

%code {
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser_image_kernel/ImageKernelScanner.h"

#define yylex Qor::Kernforge::lexImageKernel
}

%token CONST_QUAL BOOL_TYPE FLOAT_TYPE INT_TYPE BREAK CONTINUE
%token DO ELSE FOR IF RETURN BOOL2
%token BOOL3 BOOL4 INT2 INT3 INT4 FLOAT2
%token FLOAT3 FLOAT4 FLOAT2X2 FLOAT3X3 FLOAT4X4 IN_QUAL
%token OUT_QUAL INOUT_QUAL UNIFORM VARYING STRUCT VOID_TYPE
%token WHILE IDENTIFIER TYPE_NAME FLOATCONSTANT INTCONSTANT BOOLCONSTANT
%token FIELD_SELECTION INC_OP DEC_OP LE_OP GE_OP EQ_OP
%token NE_OP AND_OP OR_OP XOR_OP MUL_ASSIGN DIV_ASSIGN
%token ADD_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN SUB_ASSIGN LEFT_PAREN
%token RIGHT_PAREN LEFT_BRACKET RIGHT_BRACKET LEFT_BRACE RIGHT_BRACE DOT
%token COMMA COLON DOUBLE_COLON EQUAL SEMICOLON BANG
%token DASH TILDE PLUS STAR SLASH PERCENT
%token LEFT_ANGLE RIGHT_ANGLE CARET AMPERSAND QUESTION VERTICAL_BAR
%token QOR_KERNEL LIBRARY IMPORT VERTEX_KERNEL MATERIAL_KERNEL PARAMETER
%token DEPENDENT IMAGE1 IMAGE2 IMAGE3 IMAGE4 REGION_TYPE
%token IMAGE_REF_TYPE STRING_CONSTANT INPUT_IMAGE OUTPUT_PIXEL LANGUAGE_VERSION

%start translation_unit

%%

variable_identifier1
    : IDENTIFIER
    | IDENTIFIER DOUBLE_COLON IDENTIFIER
    ;

variable_identifier
    : variable_identifier1
    ;

primary_expression
    : variable_identifier
    | INTCONSTANT
    | FLOATCONSTANT
    | BOOLCONSTANT
    | LEFT_PAREN expression RIGHT_PAREN
    ;

postfix_expression
    : primary_expression
    | postfix_expression LEFT_BRACKET expression RIGHT_BRACKET
    | function_call
    | postfix_expression DOT FIELD_SELECTION
    | postfix_expression INC_OP
    | postfix_expression DEC_OP
    ;

function_call
    : function_call_or_method
    ;

function_call_or_method
    : function_call_generic
    | postfix_expression DOT function_call_generic
    ;

function_call_generic
    : function_call_header_with_parameters RIGHT_PAREN
    | function_call_header_no_parameters RIGHT_PAREN
    ;

function_call_header_no_parameters
    : function_call_header VOID_TYPE
    | function_call_header
    ;

function_call_header_with_parameters
    : function_call_header assignment_expression
    | function_call_header_with_parameters COMMA assignment_expression
    ;

function_call_header
    : function_identifier LEFT_PAREN
    ;

function_identifier
    : type_specifier
    | IDENTIFIER
    | IDENTIFIER DOUBLE_COLON IDENTIFIER
    | FIELD_SELECTION
    ;

unary_expression
    : postfix_expression
    | INC_OP unary_expression
    | DEC_OP unary_expression
    | unary_operator unary_expression
    ;

unary_operator
    : PLUS
    | DASH
    | BANG
    ;

multiplicative_expression
    : unary_expression
    | multiplicative_expression STAR unary_expression
    | multiplicative_expression SLASH unary_expression
    ;

additive_expression
    : multiplicative_expression
    | additive_expression PLUS multiplicative_expression
    | additive_expression DASH multiplicative_expression
    ;

shift_expression
    : additive_expression
    ;

relational_expression
    : shift_expression
    | relational_expression LEFT_ANGLE shift_expression
    | relational_expression RIGHT_ANGLE shift_expression
    | relational_expression LE_OP shift_expression
    | relational_expression GE_OP shift_expression
    ;

equality_expression
    : relational_expression
    | equality_expression EQ_OP relational_expression
    | equality_expression NE_OP relational_expression
    ;

and_expression
    : equality_expression
    ;

exclusive_or_expression
    : and_expression
    ;

inclusive_or_expression
    : exclusive_or_expression
    ;

logical_and_expression
    : inclusive_or_expression
    | logical_and_expression AND_OP inclusive_or_expression
    ;

logical_xor_expression
    : logical_and_expression
    | logical_xor_expression XOR_OP logical_and_expression
    ;

logical_or_expression
    : logical_xor_expression
    | logical_or_expression OR_OP logical_xor_expression
    ;

conditional_expression
    : logical_or_expression
    | logical_or_expression QUESTION expression COLON assignment_expression
    ;

assignment_expression
    : conditional_expression
    | unary_expression assignment_operator assignment_expression
    ;

assignment_operator
    : EQUAL
    | MUL_ASSIGN
    | DIV_ASSIGN
    | ADD_ASSIGN
    | SUB_ASSIGN
    ;

expression
    : assignment_expression
    ;

constant_expression
    : conditional_expression
    ;

declaration
    : function_prototype SEMICOLON
    | init_declarator_list SEMICOLON
    ;

declaration_without_functions
    : init_declarator_list SEMICOLON
    ;

function_prototype
    : function_declarator RIGHT_PAREN
    ;

function_declarator
    : function_header
    | function_header_with_parameters
    ;

function_header_with_parameters
    : function_header parameter_declaration
    | function_header_with_parameters COMMA parameter_declaration
    ;

function_header
    : fully_specified_type IDENTIFIER LEFT_PAREN
    ;

parameter_declarator
    : type_specifier IDENTIFIER
    | type_specifier IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET
    | type_specifier IDENTIFIER LEFT_BRACKET RIGHT_BRACKET
    ;

parameter_declaration
    : type_qualifier parameter_qualifier parameter_declarator
    | parameter_qualifier parameter_declarator
    | type_qualifier parameter_qualifier parameter_type_specifier
    | parameter_qualifier parameter_type_specifier
    ;

parameter_qualifier
    : %empty
    | IN_QUAL
    | OUT_QUAL
    | INOUT_QUAL
    ;

parameter_type_specifier
    : type_specifier
    ;

init_declarator_list
    : single_declaration
    | init_declarator_list COMMA IDENTIFIER
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET RIGHT_BRACKET
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET RIGHT_BRACKET EQUAL initializer
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET EQUAL initializer
    | init_declarator_list COMMA IDENTIFIER EQUAL initializer
    ;

parameter_metadata_entry
    : IDENTIFIER COLON assignment_expression SEMICOLON
    | IDENTIFIER COLON STRING_CONSTANT SEMICOLON
    ;

parameter_metadata_entries
    : parameter_metadata_entry
    | parameter_metadata_entries parameter_metadata_entry
    ;

parameter_metadata
    : LEFT_ANGLE parameter_metadata_entries RIGHT_ANGLE
    ;

single_declaration
    : fully_specified_type
    | fully_specified_type IDENTIFIER
    | fully_specified_type IDENTIFIER parameter_metadata
    | fully_specified_type IDENTIFIER LEFT_BRACKET RIGHT_BRACKET
    | fully_specified_type IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET
    | fully_specified_type IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET parameter_metadata
    | fully_specified_type IDENTIFIER LEFT_BRACKET RIGHT_BRACKET EQUAL initializer
    | fully_specified_type IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET EQUAL initializer
    | fully_specified_type IDENTIFIER EQUAL initializer
    ;

fully_specified_type
    : type_specifier
    | type_qualifier type_specifier
    ;

type_qualifier
    : CONST_QUAL
    | PARAMETER
    | DEPENDENT
    | INPUT_IMAGE
    | OUTPUT_PIXEL
    ;

type_specifier
    : type_specifier_nonarray
    ;

type_specifier_nonarray
    : VOID_TYPE
    | FLOAT_TYPE
    | INT_TYPE
    | BOOL_TYPE
    | REGION_TYPE
    | FLOAT2
    | FLOAT3
    | FLOAT4
    | BOOL2
    | BOOL3
    | BOOL4
    | INT2
    | INT3
    | INT4
    | IMAGE1
    | IMAGE2
    | IMAGE3
    | IMAGE4
    | IMAGE_REF_TYPE
    | FLOAT2X2
    | FLOAT3X3
    | FLOAT4X4
    | TYPE_NAME
    ;

initializer
    : assignment_expression
    ;

declaration_statement
    : declaration
    ;

statement
    : compound_statement
    | simple_statement
    ;

simple_statement
    : declaration_statement
    | expression_statement
    | selection_statement
    | iteration_statement
    | jump_statement
    ;

compound_statement
    : LEFT_BRACE RIGHT_BRACE
    | LEFT_BRACE { /* opens the block's scope */ } statement_list { /* closes it */ } RIGHT_BRACE
    ;

statement_no_new_scope
    : compound_statement_no_new_scope
    | simple_statement
    ;

compound_statement_no_new_scope
    : LEFT_BRACE RIGHT_BRACE
    | LEFT_BRACE statement_list RIGHT_BRACE
    ;

statement_list
    : statement
    | statement_list statement
    ;

expression_statement
    : SEMICOLON
    | expression SEMICOLON
    ;

selection_statement
    : IF LEFT_PAREN { /* enters a conditional */ } expression RIGHT_PAREN selection_rest_statement
    ;

selection_rest_statement
    : statement ELSE statement
    | statement
    ;

condition
    : expression
    | fully_specified_type IDENTIFIER EQUAL initializer
    ;

iteration_statement
    : WHILE LEFT_PAREN { /* enters a loop */ } condition RIGHT_PAREN statement_no_new_scope
    | DO { /* enters a loop */ } statement WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON
    | FOR LEFT_PAREN { /* enters a loop */ } for_init_statement for_rest_statement RIGHT_PAREN statement_no_new_scope
    ;

for_init_statement
    : expression_statement
    | declaration_statement
    ;

conditionopt
    : condition
    | %empty
    ;

for_rest_statement
    : conditionopt SEMICOLON
    | conditionopt SEMICOLON expression
    ;

jump_statement
    : CONTINUE SEMICOLON
    | BREAK SEMICOLON
    | RETURN SEMICOLON
    | RETURN expression SEMICOLON
    ;

translation_unit
    : language_version kernel_definitions
    | language_version library_definition
    | { /* begins a bare unit */ } external_declarations
    | language_version material_kernel_definition
    | language_version vertex_kernel_definition
    ;

language_version
    : LEFT_ANGLE LANGUAGE_VERSION COLON FLOATCONSTANT SEMICOLON RIGHT_ANGLE
    | LEFT_ANGLE LANGUAGE_VERSION COLON FLOATCONSTANT RIGHT_ANGLE
    | %empty
    ;

external_declarations
    : external_declaration
    | external_declarations external_declaration
    ;

kernel_metadata_entry
    : IDENTIFIER COLON INTCONSTANT SEMICOLON
    | IDENTIFIER COLON STRING_CONSTANT SEMICOLON
    ;

kernel_metadata_entries
    : kernel_metadata_entry
    | kernel_metadata_entry kernel_metadata_entries
    ;

optional_kernel_metadata
    : kernel_metadata
    | %empty
    ;

kernel_metadata
    : LEFT_ANGLE kernel_metadata_entries RIGHT_ANGLE
    ;

kernel_definitions
    : kernel_definition
    | kernel_definition { /* hands the kernel over */ } kernel_definitions
    ;

kernel_definition
    : { /* begins a kernel */ } QOR_KERNEL IDENTIFIER { /* names it */ } optional_kernel_metadata LEFT_BRACE top_level_declarations { /* ends it */ } RIGHT_BRACE
    ;

material_kernel_definition
    : { /* begins a material kernel */ } MATERIAL_KERNEL IDENTIFIER { /* names it */ } optional_kernel_metadata LEFT_BRACE top_level_declarations { /* ends it */ } RIGHT_BRACE
    ;

vertex_kernel_definition
    : { /* begins a vertex kernel */ } VERTEX_KERNEL IDENTIFIER { /* names it */ } optional_kernel_metadata LEFT_BRACE top_level_declarations { /* ends it */ } RIGHT_BRACE
    ;

library_definition
    : { /* begins a library */ } LIBRARY IDENTIFIER LEFT_BRACE { /* names it */ } top_level_declarations { /* ends it */ } RIGHT_BRACE
    ;

top_level_declarations
    : kernel_level_declaration
    | top_level_declarations kernel_level_declaration
    ;

kernel_level_declaration
    : function_definition
    | declaration_without_functions
    | import_statement
    ;

external_declaration
    : function_definition
    | declaration
    ;

import_statement
    : IMPORT IDENTIFIER SEMICOLON
    ;

function_definition
    : function_prototype { /* begins the function */ } compound_statement_no_new_scope
    ;

%%

namespace Qor_ImageKernel_yy {

// Syntax errors go to the parse context at the scanner's current position; the parser's own
// location record is not used for diagnostics.
void parser::error(const location_type&, const std::string& message) {
    context.reportSyntaxError(Qor::Kernforge::currentLocation, std::string(), message);
}

}  // namespace Qor_ImageKernel_yy
