/* The grammar of the image, material and vertex kernel languages. The material and vertex
   grammars are the image grammar with a few tokens and productions changed; each language's
   grammar is cut out of this file at build time by GrammarVariant.awk (marked lines and blocks
   belong to the languages they name, "@Grammar@" is the grammar's name) and generated into a
   table-driven LALR(1) parser, class Qor_<Grammar>_yy::parser. Cut lines stay empty lines, so
   the parser log names this file's lines.

   Each action writes its line to the parser log and then checks and builds through the parse
   context (ImageGrammarActions.h holds the larger steps and the small differences of the
   material and vertex languages, GrammarDialect); a rule without an action hands its first
   value on. */

%require "3.8"
%language "c++"
%skeleton "lalr1.cc"
%defines
%define api.namespace {Qor_@Grammar@_yy}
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
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/ParserLog.h"
#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser_image_kernel/ImageGrammarActions.h"
#include "framework/kernforge/parser_image_kernel/ImageKernelScanner.h" //@ image
#include "framework/kernforge/parser_material_kernel/MaterialKernelScanner.h" //@ material
#include "framework/kernforge/parser_vertex_kernel/VertexKernelScanner.h" //@ vertex

/* The image scanner takes the lookahead's location (and leaves it alone); the material and
   vertex scanners take none. */
#define yylex Qor::Kernforge::lexImageKernel //@ image
#define yylex(value, location, context) Qor::Kernforge::lex@Grammar@(value, context) //@ material vertex

namespace {

using namespace Qor::Kernforge;
using namespace Qor::Kernforge::ImageGrammar;

/* What this language's actions do differently. */
const GrammarDialect& kDialect = imageDialect(); //@ image
const GrammarDialect& kDialect = materialDialect(); //@ material
const GrammarDialect& kDialect = vertexDialect(); //@ vertex

/* One parser-log line: this grammar's source name, the action's line in it, the rule's name. */
#define LOG(name) Qor::Kernforge::writeParserLogLine("@Grammar@", __LINE__, name)

const ParseTreeBuilder& builderOf(const ParseHelper& context) { return context.treeBuilder(); }

TSourceLoc locationOf(const std::shared_ptr<ParseTreeNode>& node) {
    return node ? node->sourceLoc() : TSourceLoc{0, 0};
}

Declarator named(const semantic_type& name) {
    Declarator d;
    d.name = name.lex.text;
    d.nameLine = name.lex.line;
    return d;
}

void setTree(ParseHelper& context, const std::shared_ptr<ParseTreeNode>& node) {
    context.currentKernelRecord().root = node;
}

}  // namespace
}

/* Each language numbers its tokens from 258 in the order of its own list. */
//@if image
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
//@endif
//@if material
%token CONST_QUAL BOOL_TYPE FLOAT_TYPE INT_TYPE SAMPLE_OPTION_TYPE BREAK
%token CONTINUE DISCARD DO ELSE FOR IF
%token RETURN BOOL2 BOOL3 BOOL4 INT2 INT3
%token INT4 FLOAT2 FLOAT3 FLOAT4 FLOAT2X2 FLOAT3X3
%token FLOAT4X4 IN_QUAL OUT_QUAL INOUT_QUAL UNIFORM VARYING
%token STRUCT VOID_TYPE WHILE IDENTIFIER TYPE_NAME FLOATCONSTANT
%token INTCONSTANT BOOLCONSTANT SAMPLEOPTIONSCONSTANT FIELD_SELECTION INC_OP DEC_OP
%token LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP
%token XOR_OP MUL_ASSIGN DIV_ASSIGN ADD_ASSIGN AND_ASSIGN XOR_ASSIGN
%token OR_ASSIGN SUB_ASSIGN LEFT_PAREN RIGHT_PAREN LEFT_BRACKET RIGHT_BRACKET
%token LEFT_BRACE RIGHT_BRACE DOT COMMA COLON DOUBLE_COLON
%token EQUAL SEMICOLON BANG DASH TILDE PLUS
%token STAR SLASH PERCENT LEFT_ANGLE RIGHT_ANGLE CARET
%token AMPERSAND QUESTION VERTICAL_BAR QOR_KERNEL LIBRARY IMPORT
%token VERTEX_KERNEL MATERIAL_KERNEL INPUT_VERTEX INTERPOLATED PARAMETER DEPENDENT
%token IMAGE1 IMAGE2 IMAGE3 IMAGE4 REGION_TYPE IMAGE_REF_TYPE
%token STRING_CONSTANT INPUT_IMAGE OUTPUT LANGUAGE_VERSION
//@endif
//@if vertex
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
%token QOR_KERNEL LIBRARY IMPORT VERTEX_KERNEL MATERIAL_KERNEL INPUT_VERTEX
%token OUTPUT_VERTEX PARAMETER DEPENDENT IMAGE1 IMAGE2 IMAGE3
%token IMAGE4 REGION_TYPE IMAGE_REF_TYPE STRING_CONSTANT INPUT_IMAGE OUTPUT_CLIP_SPACE_POSITION
%token LANGUAGE_VERSION
//@endif

%start translation_unit

%%

variable_identifier1
    : IDENTIFIER { LOG("variable_identifier1"); $$.lex = $1.lex; }
    | IDENTIFIER DOUBLE_COLON IDENTIFIER {
        LOG("variable_identifier1");
        $$.lex = qualifiedIdentifier(context, $1.lex, $3.lex);
    }
    ;

variable_identifier
    : variable_identifier1 {
        LOG("variable_identifier");
        $$.interm.typedNode = context.makeVariableNode($1.lex.symbol, $1.lex.text, $1.lex.line);
    }
    ;

//@if material
/* Sample-option words, several joined by "|", fold into one constant. */
sample_options_expression
    : SAMPLEOPTIONSCONSTANT {
        LOG("sample_options_expression");
        $$.interm.typedNode = sampleOptionConstant(context, $1.lex.i, $1.lex.line);
    }
    | sample_options_expression VERTICAL_BAR SAMPLEOPTIONSCONSTANT {
        LOG("sample_options_expression");
        $$.interm.typedNode = joinSampleOptions(context, $1.interm.typedNode, $3.lex.i, $2.lex.line);
    }
    ;
//@endif

primary_expression
    : variable_identifier { LOG("primary_expression"); }
    | INTCONSTANT { LOG("primary_expression"); $$.interm.typedNode = integerLiteral(context, $1.lex); }
    | FLOATCONSTANT {
        LOG("primary_expression");
        $$.interm.typedNode = floatConstant(context, $1.lex.f, $1.lex.line);
    }
    | BOOLCONSTANT {
        LOG("primary_expression");
        $$.interm.typedNode = boolConstant(context, $1.lex.b, $1.lex.line);
    }
    | LEFT_PAREN expression RIGHT_PAREN { LOG("primary_expression"); $$.interm.typedNode = $2.interm.typedNode; }
    ;

postfix_expression
    : primary_expression { LOG("postfix_expression"); }
    | postfix_expression LEFT_BRACKET expression RIGHT_BRACKET {
        LOG("postfix_expression");
        $$.interm.typedNode = indexExpression(context, $1.interm.typedNode, $3.interm.typedNode, $2.lex.line);
    }
    | function_call { LOG("postfix_expression"); }
    | postfix_expression DOT FIELD_SELECTION {
        LOG("postfix_expression");
        $$.interm.typedNode = fieldSelection(context, $1.interm.typedNode, $2.lex.line, $3.lex);
    }
    | postfix_expression INC_OP {
        LOG("postfix_expression");
        $$.interm.typedNode = incrementOrDecrement(context, EOpPostIncrement, "++", $1.interm.typedNode, $2.lex.line);
    }
    | postfix_expression DEC_OP {
        LOG("postfix_expression");
        $$.interm.typedNode = incrementOrDecrement(context, EOpPostDecrement, "--", $1.interm.typedNode, $2.lex.line);
    }
    ;

function_call
    : function_call_or_method {
        LOG("function_call");
        bool abandon = false;
        $$.interm.typedNode = finishCall(context, kDialect, $1.interm, abandon);
        if (abandon) YYERROR;
    }
    ;

function_call_or_method
    : function_call_generic { LOG("function_call_or_method"); }
    | postfix_expression DOT function_call_generic {
        LOG("function_call_or_method");
        $$.interm = $3.interm;
        methodCall(context, $1.interm.typedNode, $$.interm);
    }
    ;

function_call_generic
    : function_call_header_with_parameters RIGHT_PAREN {
        LOG("function_call_generic");
        $$.interm.line = $2.lex.line;
    }
    | function_call_header_no_parameters RIGHT_PAREN {
        LOG("function_call_generic");
        $$.interm.line = $2.lex.line;
    }
    ;

function_call_header_no_parameters
    : function_call_header VOID_TYPE {
        LOG("function_call_header_no_parameters");
        $$.interm.node = nullptr;
    }
    | function_call_header {
        LOG("function_call_header_no_parameters");
        $$.interm.node = nullptr;
    }
    ;

function_call_header_with_parameters
    : function_call_header assignment_expression {
        LOG("function_call_header_with_parameters");
        addCallArgument(context, $$.interm, $2.interm.typedNode, $2.interm.line, true);
    }
    | function_call_header_with_parameters COMMA assignment_expression { //@ image vertex
    | function_call_header_with_parameters COMMA expression { //@ material
        LOG("function_call_header_with_parameters");
        addCallArgument(context, $$.interm, $3.interm.typedNode, $2.lex.line, false);
    }
    ;

function_call_header
    : function_identifier LEFT_PAREN { LOG("function_call_header"); }
    ;

function_identifier
    : type_specifier {
        LOG("function_identifier");
        $$.interm.function = constructorIdentifier(context, $1.interm.type, $1.interm.line);
    }
    | IDENTIFIER {
        LOG("function_identifier");
        $$.interm.function = functionIdentifier(context, $1.lex.text, $1.lex.text, $1.lex.line);
    }
    | IDENTIFIER DOUBLE_COLON IDENTIFIER {
        LOG("function_identifier");
        $$.interm.function = functionIdentifier(context, $1.lex.text + "::" + $3.lex.text, $1.lex.text, $1.lex.line);
    }
    | FIELD_SELECTION {
        LOG("function_identifier");
        $$.interm.function = functionIdentifier(context, $1.lex.text, $1.lex.text, $1.lex.line);
    }
    ;

unary_expression
    : postfix_expression { LOG("unary_expression"); }
    | INC_OP unary_expression {
        LOG("unary_expression");
        $$.interm.typedNode = incrementOrDecrement(context, EOpPreIncrement, "++", $2.interm.typedNode, $1.lex.line);
    }
    | DEC_OP unary_expression {
        LOG("unary_expression");
        $$.interm.typedNode = incrementOrDecrement(context, EOpPreDecrement, "--", $2.interm.typedNode, $1.lex.line);
    }
    | unary_operator unary_expression {
        LOG("unary_expression");
        $$.interm.typedNode = unaryOperation(context, $1.interm.op, $1.interm.line, $2.interm.typedNode);
    }
    ;

unary_operator
    : PLUS { LOG("unary_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpUnaryPlus; }
    | DASH { LOG("unary_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpNegative; }
    | BANG { LOG("unary_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpLogicalNot; }
    ;

multiplicative_expression
    : unary_expression { LOG("multiplicative_expression"); }
    | multiplicative_expression STAR unary_expression {
        LOG("multiplicative_expression");
        $$.interm.typedNode = binaryOperation(context, EOpMul, "*", $1.interm.typedNode, $3.interm.typedNode,
                                              $2.lex.line, false);
    }
    | multiplicative_expression SLASH unary_expression {
        LOG("multiplicative_expression");
        $$.interm.typedNode = binaryOperation(context, EOpDiv, "/", $1.interm.typedNode, $3.interm.typedNode,
                                              $2.lex.line, false);
    }
    ;

additive_expression
    : multiplicative_expression { LOG("additive_expression"); }
    | additive_expression PLUS multiplicative_expression {
        LOG("additive_expression");
        $$.interm.typedNode = binaryOperation(context, EOpAdd, "+", $1.interm.typedNode, $3.interm.typedNode,
                                              $2.lex.line, false);
    }
    | additive_expression DASH multiplicative_expression {
        LOG("additive_expression");
        $$.interm.typedNode = binaryOperation(context, EOpSub, "-", $1.interm.typedNode, $3.interm.typedNode,
                                              $2.lex.line, false);
    }
    ;

shift_expression
    : additive_expression { LOG("shift_expression"); }
    ;

relational_expression
    : shift_expression { LOG("relational_expression"); }
    | relational_expression LEFT_ANGLE shift_expression {
        LOG("relational_expression");
        $$.interm.typedNode = binaryOperation(context, EOpLessThan, "<", $1.interm.typedNode, $3.interm.typedNode,
                                              $2.lex.line, true);
    }
    | relational_expression RIGHT_ANGLE shift_expression {
        LOG("relational_expression");
        $$.interm.typedNode = binaryOperation(context, EOpGreaterThan, ">", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    | relational_expression LE_OP shift_expression {
        LOG("relational_expression");
        $$.interm.typedNode = binaryOperation(context, EOpLessThanEqual, "<=", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    | relational_expression GE_OP shift_expression {
        LOG("relational_expression");
        $$.interm.typedNode = binaryOperation(context, EOpGreaterThanEqual, ">=", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    ;

equality_expression
    : relational_expression { LOG("equality_expression"); }
    | equality_expression EQ_OP relational_expression {
        LOG("equality_expression");
        $$.interm.typedNode = binaryOperation(context, EOpEqual, "==", $1.interm.typedNode, $3.interm.typedNode,
                                              $2.lex.line, true);
    }
    | equality_expression NE_OP relational_expression {
        LOG("equality_expression");
        $$.interm.typedNode = binaryOperation(context, EOpNotEqual, "!=", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    ;

and_expression
    : equality_expression { LOG("and_expression"); }
    ;

exclusive_or_expression
    : and_expression { LOG("exclusive_or_expression"); }
    ;

inclusive_or_expression
    : exclusive_or_expression { LOG("inclusive_or_expression"); }
    ;

logical_and_expression
    : inclusive_or_expression { LOG("logical_and_expression"); }
    | logical_and_expression AND_OP inclusive_or_expression {
        LOG("logical_and_expression");
        $$.interm.typedNode = binaryOperation(context, EOpLogicalAnd, "&&", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    ;

logical_xor_expression
    : logical_and_expression { LOG("logical_xor_expression"); }
    | logical_xor_expression XOR_OP logical_and_expression {
        LOG("logical_xor_expression");
        $$.interm.typedNode = binaryOperation(context, EOpLogicalXor, "^^", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    ;

logical_or_expression
    : logical_xor_expression { LOG("logical_or_expression"); }
    | logical_or_expression OR_OP logical_xor_expression {
        LOG("logical_or_expression");
        $$.interm.typedNode = binaryOperation(context, EOpLogicalOr, "||", $1.interm.typedNode,
                                              $3.interm.typedNode, $2.lex.line, true);
    }
    ;

conditional_expression
    : logical_or_expression { LOG("conditional_expression"); }
    | logical_or_expression QUESTION expression COLON assignment_expression {
        LOG("conditional_expression");
        $$.interm.typedNode = conditional(context, $1.interm.typedNode, $3.interm.typedNode, $5.interm.typedNode,
                                          $2.lex.line);
    }
    ;

assignment_expression
    : conditional_expression { LOG("assignment_expression"); }
    | unary_expression assignment_operator assignment_expression {
        LOG("assignment_expression");
        $$.interm.typedNode = assignment(context, $2.interm.op, $2.interm.line, $1.interm.typedNode,
                                         $3.interm.typedNode);
    }
    ;

assignment_operator
    : EQUAL { LOG("assignment_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpAssign; }
    | MUL_ASSIGN { LOG("assignment_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpMulAssign; }
    | DIV_ASSIGN { LOG("assignment_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpDivAssign; }
    | ADD_ASSIGN { LOG("assignment_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpAddAssign; }
    | SUB_ASSIGN { LOG("assignment_operator"); $$.interm.line = $1.lex.line; $$.interm.op = EOpSubAssign; }
    ;

expression
    : assignment_expression { LOG("expression"); }
//@if material
    | sample_options_expression {
        LOG("expression");
        checkSampleOptionsExpression(context, $1.interm.typedNode);
    }
//@endif
    ;

constant_expression
    : conditional_expression {
        LOG("constant_expression");
        if (context.checkConstantExpression($1.interm.typedNode)) context.markRecovered();
    }
    ;

declaration
    : function_prototype SEMICOLON { LOG("declaration"); $$.interm.node = nullptr; }
    | init_declarator_list SEMICOLON {
        LOG("declaration");
        if ($1.interm.aggregate) $1.interm.aggregate->setOperator(EOpSequence);
        $$.interm.node = $1.interm.aggregate;
    }
    ;

//@if image
declaration_without_functions
    : init_declarator_list SEMICOLON {
        LOG("declaration_without_functions");
        if ($1.interm.aggregate) $1.interm.aggregate->setOperator(EOpSequence);
        $$.interm.node = $1.interm.aggregate;
    }
    ;
//@endif

function_prototype
    : function_declarator RIGHT_PAREN {
        LOG("function_prototype");
        functionPrototype(context, kDialect, $$.interm, $2.lex.line);
    }
    ;

function_declarator
    : function_header { LOG("function_declarator"); }
    | function_header_with_parameters { LOG("function_declarator"); }
    ;

function_header_with_parameters
    : function_header parameter_declaration {
        LOG("function_header_with_parameters");
        if ($1.interm.function) addFunctionParameter(context, *$1.interm.function, $2.interm, $2.interm.line, true);
    }
    | function_header_with_parameters COMMA parameter_declaration {
        LOG("function_header_with_parameters");
        if ($1.interm.function) addFunctionParameter(context, *$1.interm.function, $3.interm, $2.lex.line, false);
    }
    ;

function_header
    : fully_specified_type IDENTIFIER LEFT_PAREN {
        LOG("function_header");
        $$.interm.function = functionHeader(context, kDialect, $1.interm.type, $1.interm.line, $2.lex);
    }
    ;

parameter_declarator
    : type_specifier IDENTIFIER {
        LOG("parameter_declarator");
        parameterDeclarator(context, $$.interm, $1.interm.type, $2.lex, Declarator::kNone, TSourceLoc{}, nullptr);
    }
    | type_specifier IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET {
        LOG("parameter_declarator");
        parameterDeclarator(context, $$.interm, $1.interm.type, $2.lex, Declarator::kSized, $3.lex.line,
                            $4.interm.typedNode);
    }
    | type_specifier IDENTIFIER LEFT_BRACKET RIGHT_BRACKET {
        LOG("parameter_declarator");
        parameterDeclarator(context, $$.interm, $1.interm.type, $2.lex, Declarator::kEmpty, $3.lex.line, nullptr);
    }
    ;

parameter_declaration
    : type_qualifier parameter_qualifier parameter_declarator {
        LOG("parameter_declaration");
        $$.interm = $3.interm;
        if ($$.interm.param.type &&
            context.applyParameterQualifier($3.interm.line, $1.interm.type.qualifier, $2.interm.qualifier,
                                            *$$.interm.param.type))
            context.markRecovered();
    }
    | parameter_qualifier parameter_declarator {
        LOG("parameter_declaration");
        $$.interm = $2.interm;
        if ($$.interm.param.type) {
            if (context.checkParameterSamplers($2.interm.line, $1.interm.qualifier, *$$.interm.param.type))
                context.markRecovered();
            if (context.applyParameterQualifier($2.interm.line, EvqLocal, $1.interm.qualifier, *$$.interm.param.type))
                context.markRecovered();
        }
    }
    | type_qualifier parameter_qualifier parameter_type_specifier {
        LOG("parameter_declaration");
        $$.interm = $3.interm;
        if ($$.interm.param.type &&
            context.applyParameterQualifier($3.interm.line, $1.interm.type.qualifier, $2.interm.qualifier,
                                            *$$.interm.param.type))
            context.markRecovered();
    }
    | parameter_qualifier parameter_type_specifier {
        LOG("parameter_declaration");
        $$.interm = $2.interm;
        if ($$.interm.param.type) {
            if (context.checkParameterSamplers($2.interm.line, $1.interm.qualifier, *$$.interm.param.type))
                context.markRecovered();
            if (context.applyParameterQualifier($2.interm.line, EvqLocal, $1.interm.qualifier, *$$.interm.param.type))
                context.markRecovered();
        }
    }
    ;

parameter_qualifier
    : %empty { LOG("parameter_qualifier"); $$.interm.qualifier = EvqFunctionParameterIn; }
    | IN_QUAL { LOG("parameter_qualifier"); $$.interm.qualifier = EvqFunctionParameterIn; }
    | OUT_QUAL { LOG("parameter_qualifier"); $$.interm.qualifier = EvqFunctionParameterOut; }
    | INOUT_QUAL { LOG("parameter_qualifier"); $$.interm.qualifier = EvqFunctionParameterInOut; }
    ;

parameter_type_specifier
    : type_specifier { LOG("parameter_type_specifier"); unnamedParameter($$.interm, $1.interm.type); }
//@if material
    | SAMPLE_OPTION_TYPE {
        LOG("parameter_type_specifier");
        unnamedParameter($$.interm, typeKeyword(context, EbtSampleOption, 1, false, $1.lex.line));
        $$.interm.line = $1.lex.line;
    }
//@endif
    ;

init_declarator_list
    : single_declaration { LOG("init_declarator_list"); }
    | init_declarator_list COMMA IDENTIFIER {
        LOG("init_declarator_list");
        declare(context, $$.interm, $1.interm.type, named($3),
                kStructMember | kConstInitialised | kDeclare | kScope | kRecordImages, true);
    }
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET RIGHT_BRACKET {
        LOG("init_declarator_list");
        context.error($3.lex.line, "illegal use of type 'void'", $3.lex.text.c_str(), "%s", "");
        context.markRecovered();
    }
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET {
        LOG("init_declarator_list");
        Declarator d = named($3);
        d.brackets = Declarator::kSized;
        d.bracketLine = $4.lex.line;
        d.size = $5.interm.typedNode;
        declare(context, $$.interm, $1.interm.type, d, kStructMember | kConstInitialised | kArray, true);
    }
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET RIGHT_BRACKET EQUAL initializer {
        LOG("init_declarator_list");
        Declarator d = named($3);
        d.brackets = Declarator::kEmpty;
        d.bracketLine = $4.lex.line;
        d.initializer = $7.interm.typedNode;
        d.equalsLine = $6.lex.line;
        declare(context, $$.interm, $1.interm.type, d, kStructMember | kArray | kArrayExtension | kInitialize, true);
    }
    | init_declarator_list COMMA IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET EQUAL initializer {
        LOG("init_declarator_list");
        Declarator d = named($3);
        d.brackets = Declarator::kSized;
        d.bracketLine = $4.lex.line;
        d.size = $5.interm.typedNode;
        d.initializer = $8.interm.typedNode;
        d.equalsLine = $7.lex.line;
        declare(context, $$.interm, $1.interm.type, d, kStructMember | kArray | kArrayExtension | kInitialize, true);
    }
    | init_declarator_list COMMA IDENTIFIER EQUAL initializer {
        LOG("init_declarator_list");
        Declarator d = named($3);
        d.initializer = $5.interm.typedNode;
        d.equalsLine = $4.lex.line;
        declare(context, $$.interm, $1.interm.type, d, kStructMember | kInitialize, true);
    }
    ;

parameter_metadata_entry
    : IDENTIFIER COLON assignment_expression SEMICOLON {
        LOG("parameter_metadata_entry");
        $$.interm.metadataEntry = std::make_shared<ParserMetadataEntry>(
            context.makeConstantMetadataEntry($1.lex.text, $3.interm.typedNode, $1.lex.line));
        $$.interm.line = $1.lex.line;
    }
    | IDENTIFIER COLON STRING_CONSTANT SEMICOLON {
        LOG("parameter_metadata_entry");
        $$.interm.metadataEntry =
            std::make_shared<ParserMetadataEntry>(ParseHelper::makeStringMetadataEntry($1.lex.text, $3.lex.text));
        $$.interm.line = $1.lex.line;
    }
    ;

parameter_metadata_entries
    : parameter_metadata_entry {
        LOG("parameter_metadata_entries");
        $$.interm.metadataEntries.clear();
        addParameterMetadataEntry(context, $$.interm.metadataEntries, $1.interm.metadataEntry, $1.interm.line);
    }
    | parameter_metadata_entries parameter_metadata_entry {
        LOG("parameter_metadata_entries");
        addParameterMetadataEntry(context, $$.interm.metadataEntries, $2.interm.metadataEntry, $2.interm.line);
    }
    ;

parameter_metadata
    : LEFT_ANGLE parameter_metadata_entries RIGHT_ANGLE {
        LOG("parameter_metadata");
        $$.interm.metadataEntries = $2.interm.metadataEntries;
    }
    ;

single_declaration
    : fully_specified_type { LOG("single_declaration"); $$.interm.aggregate = nullptr; }
    | fully_specified_type IDENTIFIER {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        declare(context, $$.interm, $1.interm.type, named($2),
                kStructMember | kConstInitialised | kDeclare | kScope | kRecordAll | kRecordInterpolated, false);
    }
    | fully_specified_type IDENTIFIER parameter_metadata {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        Declarator d = named($2);
        d.metadata = &$3.interm.metadataEntries;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kConstInitialised | kDeclare | kMetadata | kScope | kRecordAll, false);
    }
    | fully_specified_type IDENTIFIER LEFT_BRACKET RIGHT_BRACKET {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        context.error($2.lex.line, "cannot have array of unknown size", $2.lex.text.c_str(), "%s", "");
        context.markRecovered();
        Declarator d = named($2);
        d.brackets = Declarator::kEmpty;
        d.bracketLine = $3.lex.line;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kConstInitialised | kArray | kScope | kRecordParameters, false);
    }
    | fully_specified_type IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        Declarator d = named($2);
        d.brackets = Declarator::kSized;
        d.bracketLine = $3.lex.line;
        d.size = $4.interm.typedNode;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kConstInitialised | kArray | kScope | kRecordParameters, false);
    }
    | fully_specified_type IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET parameter_metadata {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        Declarator d = named($2);
        d.brackets = Declarator::kSized;
        d.bracketLine = $3.lex.line;
        d.size = $4.interm.typedNode;
        d.metadata = &$6.interm.metadataEntries;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kConstInitialised | kArray | kMetadata | kScope | kRecordParameters, false);
    }
    | fully_specified_type IDENTIFIER LEFT_BRACKET RIGHT_BRACKET EQUAL initializer {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        Declarator d = named($2);
        d.brackets = Declarator::kEmpty;
        d.bracketLine = $3.lex.line;
        d.initializer = $6.interm.typedNode;
        d.equalsLine = $5.lex.line;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kArray | kArrayExtension | kInitialize | kScope | kRecordParameters, false);
    }
    | fully_specified_type IDENTIFIER LEFT_BRACKET constant_expression RIGHT_BRACKET EQUAL initializer {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        Declarator d = named($2);
        d.brackets = Declarator::kSized;
        d.bracketLine = $3.lex.line;
        d.size = $4.interm.typedNode;
        d.initializer = $7.interm.typedNode;
        d.equalsLine = $6.lex.line;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kArray | kArrayExtension | kInitialize | kScope | kRecordParameters, false);
    }
    | fully_specified_type IDENTIFIER EQUAL initializer {
        LOG("single_declaration");
        $$.interm.aggregate = nullptr;
        Declarator d = named($2);
        d.initializer = $4.interm.typedNode;
        d.equalsLine = $3.lex.line;
        declare(context, $$.interm, $1.interm.type, d,
                kStructMember | kInitialize | kQualifiedInit | kScope | kRecordParameters, false);
    }
    ;

fully_specified_type
    : type_specifier { LOG("fully_specified_type"); }
    | type_qualifier type_specifier {
        LOG("fully_specified_type");
        $$.interm.type = $2.interm.type;
        $$.interm.type.qualifier = $1.interm.type.qualifier;
        $$.interm.line = $2.interm.line;
    }
    ;

type_qualifier
    : CONST_QUAL {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqConst, "const", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
    | PARAMETER {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalParameter, "parameter", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
    | DEPENDENT {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalDependent, "dependent", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@if material vertex
    | INPUT_VERTEX {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalInputVertex, "input vertex", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@endif
//@if material
    | INTERPOLATED {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalInterpolated, "interpolated", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@endif
//@if vertex
    | OUTPUT_VERTEX {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalOutputVertex, "output vertex", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
    | OUTPUT_CLIP_SPACE_POSITION {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalOutputClipSpacePosition,
                                          "output clip space position", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@endif
    | INPUT_IMAGE {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalInputImage, "input", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@if image
    | OUTPUT_PIXEL {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalOutputPixel, "output", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@endif
//@if material
    | OUTPUT {
        LOG("type_qualifier");
        $$.interm.type = qualifierKeyword(context, kDialect, EvqGlobalOutputFragment, "output", $1.lex.line);
        $$.interm.line = $1.lex.line;
    }
//@endif
    ;

type_specifier
    : type_specifier_nonarray { LOG("type_specifier"); }
    ;

type_specifier_nonarray
    : VOID_TYPE { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtVoid, 1, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT_TYPE { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 1, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | INT_TYPE { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtInt, 1, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | BOOL_TYPE { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtBool, 1, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | REGION_TYPE { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtRegion, 1, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT2 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 2, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT3 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 3, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT4 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 4, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | BOOL2 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtBool, 2, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | BOOL3 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtBool, 3, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | BOOL4 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtBool, 4, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | INT2 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtInt, 2, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | INT3 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtInt, 3, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | INT4 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtInt, 4, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | IMAGE1 { LOG("type_specifier_nonarray"); $$.interm.type = imageKeyword(context, 1, $1.lex.line); $$.interm.line = $1.lex.line; }
    | IMAGE2 { LOG("type_specifier_nonarray"); $$.interm.type = imageKeyword(context, 2, $1.lex.line); $$.interm.line = $1.lex.line; }
    | IMAGE3 { LOG("type_specifier_nonarray"); $$.interm.type = imageKeyword(context, 3, $1.lex.line); $$.interm.line = $1.lex.line; }
    | IMAGE4 { LOG("type_specifier_nonarray"); $$.interm.type = imageKeyword(context, 4, $1.lex.line); $$.interm.line = $1.lex.line; }
    | IMAGE_REF_TYPE { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtImageRef, 1, false, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT2X2 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 2, true, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT3X3 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 3, true, $1.lex.line); $$.interm.line = $1.lex.line; }
    | FLOAT4X4 { LOG("type_specifier_nonarray"); $$.interm.type = typeKeyword(context, EbtFloat, 4, true, $1.lex.line); $$.interm.line = $1.lex.line; }
    | TYPE_NAME { LOG("type_specifier_nonarray"); $$.interm.type = typeNameKeyword(context, $1.lex); $$.interm.line = $1.lex.line; }
    ;

initializer
    : assignment_expression { LOG("initializer"); }
    ;

declaration_statement
    : declaration { LOG("declaration_statement"); }
    ;

statement
    : compound_statement { LOG("statement"); $$.interm.node = $1.interm.aggregate; }
    | simple_statement { LOG("statement"); }
    ;

simple_statement
    : declaration_statement { LOG("simple_statement"); }
    | expression_statement { LOG("simple_statement"); }
    | selection_statement { LOG("simple_statement"); }
    | iteration_statement { LOG("simple_statement"); }
    | jump_statement { LOG("simple_statement"); }
    ;

compound_statement
    : LEFT_BRACE RIGHT_BRACE { LOG("compound_statement"); $$.interm.aggregate = nullptr; }
    | LEFT_BRACE {
        if (!context.enterNesting($1.lex.line, "{", true)) YYABORT;
        context.symbolTable->push();
    } statement_list { context.symbolTable->pop(); context.leaveNesting(true); } RIGHT_BRACE {
        LOG("compound_statement");
        if ($3.interm.aggregate) $3.interm.aggregate->setOperator(EOpSequence);
        $$.interm.aggregate = $3.interm.aggregate;
    }
    ;

statement_no_new_scope
    : compound_statement_no_new_scope { LOG("statement_no_new_scope"); }
    | simple_statement { LOG("statement_no_new_scope"); }
    ;

compound_statement_no_new_scope
    : LEFT_BRACE RIGHT_BRACE { LOG("compound_statement_no_new_scope"); $$.interm.node = nullptr; }
    | LEFT_BRACE statement_list RIGHT_BRACE {
        LOG("compound_statement_no_new_scope");
        if ($2.interm.aggregate) $2.interm.aggregate->setOperator(EOpSequence);
        $$.interm.node = $2.interm.aggregate;
    }
    ;

statement_list
    : statement {
        LOG("statement_list");
        $$.interm.aggregate = builderOf(context).WrapInAggregate($1.interm.node, locationOf($1.interm.node));
    }
    | statement_list statement {
        LOG("statement_list");
        $$.interm.aggregate = builderOf(context).AppendToAggregate($1.interm.aggregate, $2.interm.node,
                                                                   locationOf($1.interm.aggregate));
    }
    ;

expression_statement
    : SEMICOLON { LOG("expression_statement"); $$.interm.node = nullptr; }
    | expression SEMICOLON { LOG("expression_statement"); $$.interm.node = $1.interm.typedNode; }
    ;

selection_statement
    : IF LEFT_PAREN {
        if (!context.enterNesting($1.lex.line, "if")) YYABORT;
        ++context.conditionalDepth;
    } expression RIGHT_PAREN selection_rest_statement {
        LOG("selection_statement");
        if (context.checkBooleanExpression($1.lex.line, $4.interm.typedNode)) context.markRecovered();
        $$.interm.node = builderOf(context).AddSelection($4.interm.typedNode, $6.interm.branches, $1.lex.line);
        --context.conditionalDepth;
        context.leaveNesting();
    }
    ;

selection_rest_statement
    : statement ELSE statement {
        LOG("selection_rest_statement");
        $$.interm.branches = {$1.interm.node, $3.interm.node};
    }
    | statement {
        LOG("selection_rest_statement");
        $$.interm.branches = {$1.interm.node, nullptr};
    }
    ;

condition
    : expression {
        LOG("condition");
        const auto& e = $1.interm.typedNode;
        if (context.checkBooleanExpression(locationOf(e), e)) context.markRecovered();
    }
    | fully_specified_type IDENTIFIER EQUAL initializer {
        LOG("condition");
        $$.interm.typedNode = declaringCondition(context, $1.interm.type, $2.lex, $4.interm.typedNode);
    }
    ;

iteration_statement
    : WHILE LEFT_PAREN {
        if (!context.enterNesting($1.lex.line, "while")) YYABORT;
        context.symbolTable->push();
        ++context.loopDepth;
    } condition RIGHT_PAREN statement_no_new_scope {
        LOG("iteration_statement");
        context.symbolTable->pop();
        context.leaveNesting();
        $$.interm.node = builderOf(context).AddLoop($6.interm.node, $4.interm.typedNode, nullptr, true, $1.lex.line);
        --context.loopDepth;
        context.checkLoopAllowed($1.lex.line);
    }
    | DO {
        if (!context.enterNesting($1.lex.line, "do")) YYABORT;
        ++context.loopDepth;
    } statement WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON {
        LOG("iteration_statement");
        context.leaveNesting();
        if (context.checkBooleanExpression($8.lex.line, $6.interm.typedNode)) context.markRecovered();
        $$.interm.node = builderOf(context).AddLoop($3.interm.node, $6.interm.typedNode, nullptr, false, $4.lex.line);
        --context.loopDepth;
        context.checkLoopAllowed($1.lex.line);
    }
    | FOR LEFT_PAREN {
        if (!context.enterNesting($1.lex.line, "for")) YYABORT;
        context.symbolTable->push();
        ++context.loopDepth;
    } for_init_statement for_rest_statement RIGHT_PAREN statement_no_new_scope {
        LOG("iteration_statement");
        context.symbolTable->pop();
        context.leaveNesting();
        const auto& b = builderOf(context);
        auto init = b.WrapInAggregate($4.interm.node, $2.lex.line);
        auto loop = b.AddLoop($7.interm.node, getAsTyped($5.interm.branches.first),
                              getAsTyped($5.interm.branches.second), true, $1.lex.line);
        auto sequence = b.AppendToAggregate(init, loop, $1.lex.line);
        if (sequence) sequence->setOperator(EOpSequence);
        $$.interm.node = sequence;
        --context.loopDepth;
        context.checkLoopAllowed($1.lex.line);
    }
    ;

for_init_statement
    : expression_statement { LOG("for_init_statement"); }
    | declaration_statement { LOG("for_init_statement"); }
    ;

conditionopt
    : condition { LOG("conditionopt"); }
    | %empty {
        LOG("conditionopt");
        context.error(TSourceLoc{0, 0}, "for loop must have a condition", "", "%s", "");
        $$.interm.typedNode = nullptr;
    }
    ;

for_rest_statement
    : conditionopt SEMICOLON {
        LOG("for_rest_statement");
        $$.interm.branches = {$1.interm.typedNode, nullptr};
    }
    | conditionopt SEMICOLON expression {
        LOG("for_rest_statement");
        $$.interm.branches = {$1.interm.typedNode, $3.interm.typedNode};
    }
    ;

jump_statement
    : CONTINUE SEMICOLON { LOG("jump_statement"); loopJump(context, $$.interm, EOpContinue, $1.lex.line); }
    | BREAK SEMICOLON { LOG("jump_statement"); loopJump(context, $$.interm, EOpBreak, $1.lex.line); }
    | DISCARD SEMICOLON { LOG("jump_statement"); $$.interm.node = discardStatement(context, $1.lex.line); } //@ material
    | RETURN SEMICOLON { LOG("jump_statement"); returnStatement(context, $$.interm, $1.lex.line, nullptr); }
    | RETURN expression SEMICOLON {
        LOG("jump_statement");
        returnStatement(context, $$.interm, $1.lex.line, $2.interm.typedNode);
    }
    ;

/* An image source may hold several kernels, each its own tree; a material or vertex source
   holds one definition. */
translation_unit
    : language_version kernel_definitions { LOG("translation_unit"); } //@ image
//@if material vertex
    : language_version kernel_definition {
        LOG("translation_unit");
        $$.interm.node = $2.interm.node;
        setTree(context, $$.interm.node);
    }
//@endif
    | language_version library_definition {
        LOG("translation_unit");
        $$.interm.node = $2.interm.node;
        setTree(context, $$.interm.node);
    }
    | { context.beginTranslationUnit(); } external_declarations {
        LOG("translation_unit");
        $$.interm.node = $2.interm.node;
        setTree(context, $$.interm.node);
        context.endTranslationUnit();
    }
//@if image material
    | language_version material_kernel_definition {
        LOG("translation_unit");
        $$.interm.node = $2.interm.node;
        setTree(context, $$.interm.node);
    }
//@endif
    | language_version vertex_kernel_definition {
        LOG("translation_unit");
        $$.interm.node = $2.interm.node;
        setTree(context, $$.interm.node);
    }
//@if vertex
    | language_version material_kernel_definition {
        LOG("translation_unit");
        $$.interm.node = $2.interm.node;
        setTree(context, $$.interm.node);
    }
//@endif
    ;

language_version
    : LEFT_ANGLE LANGUAGE_VERSION COLON FLOATCONSTANT SEMICOLON RIGHT_ANGLE {
        LOG("language_version");
        context.setLanguageVersion($4.lex.f);
    }
    | LEFT_ANGLE LANGUAGE_VERSION COLON FLOATCONSTANT RIGHT_ANGLE {
        LOG("language_version");
        context.error(TSourceLoc{0, 0},
                      "old style language version found, semicolon missing. Use <languageVersion : x.x;>", "", "%s",
                      "");
    }
    | %empty {
        LOG("language_version");
        context.error(TSourceLoc{0, 0}, "no language version found", "", "%s", "");
    }
    ;

external_declarations
    : external_declaration { LOG("external_declarations"); }
    | external_declarations external_declaration {
        LOG("external_declarations");
        $$.interm.node = builderOf(context).AppendToAggregate($1.interm.node, $2.interm.node, locationOf($1.interm.node));
    }
    ;

kernel_metadata_entry
    : IDENTIFIER COLON INTCONSTANT SEMICOLON {
        LOG("kernel_metadata_entry");
        $$.interm.metadataEntry =
            kernelMetadataEntry(context, $1.lex, ParseHelper::makeIntMetadataEntry($1.lex.text, $3.lex.i));
    }
    | IDENTIFIER COLON STRING_CONSTANT SEMICOLON {
        LOG("kernel_metadata_entry");
        $$.interm.metadataEntry =
            kernelMetadataEntry(context, $1.lex, ParseHelper::makeStringMetadataEntry($1.lex.text, $3.lex.text));
    }
    ;

kernel_metadata_entries
    : kernel_metadata_entry {
        LOG("kernel_metadata_entries");
        $$.interm.metadataEntries.clear();
        for (const auto& entry : context.currentKernelRecord().metadata)
            $$.interm.metadataEntries.push_back(std::make_shared<ParserMetadataEntry>(entry));
    }
    | kernel_metadata_entry kernel_metadata_entries {
        LOG("kernel_metadata_entries");
        $$.interm.metadataEntries = $2.interm.metadataEntries;
    }
    ;

optional_kernel_metadata
    : kernel_metadata { LOG("optional_kernel_metadata"); }
    | %empty { LOG("optional_kernel_metadata"); $$.interm.metadataEntries.clear(); }
    ;

kernel_metadata
    : LEFT_ANGLE kernel_metadata_entries RIGHT_ANGLE {
        LOG("kernel_metadata");
        context.applyScannerMode();
        $$.interm.metadataEntries = $2.interm.metadataEntries;
    }
    ;

//@if image
kernel_definitions
    : kernel_definition {
        LOG("kernel_definitions");
        setTree(context, $1.interm.node);
    }
    | kernel_definition { setTree(context, $1.interm.node); } kernel_definitions { LOG("kernel_definitions"); }
    ;
//@endif

/* Every language accepts the four kinds of definition and refuses the foreign ones in its
   actions: a message when the header is read, another (for image kernels and the language's
   own kind) when the definition ends. */
kernel_definition
    : { context.beginKernelDefinition(); } QOR_KERNEL IDENTIFIER {
        kernelHeader(context, kDialect, KernelKind::kImage, $2.lex.line, $3.lex.text);
    } optional_kernel_metadata LEFT_BRACE top_level_declarations { context.endKernelDefinition(); } RIGHT_BRACE {
        LOG("kernel_definition");
        kernelDefinitionEnd(context, kDialect, KernelKind::kImage, $2.lex.line);
        $$.interm.node = $7.interm.node;
    }
    ;

material_kernel_definition
    : { context.beginMaterialKernelDefinition(); } MATERIAL_KERNEL IDENTIFIER {
        kernelHeader(context, kDialect, KernelKind::kMaterial, $2.lex.line, $3.lex.text);
    } optional_kernel_metadata LEFT_BRACE top_level_declarations { context.endMaterialKernelDefinition(); } RIGHT_BRACE {
        LOG("material_kernel_definition");
        kernelDefinitionEnd(context, kDialect, KernelKind::kMaterial, $2.lex.line);
        $$.interm.node = $7.interm.node;
    }
    ;

vertex_kernel_definition
    : { context.beginVertexKernelDefinition(); } VERTEX_KERNEL IDENTIFIER {
        kernelHeader(context, kDialect, KernelKind::kVertex, $2.lex.line, $3.lex.text);
    } optional_kernel_metadata LEFT_BRACE top_level_declarations { context.endVertexKernelDefinition(); } RIGHT_BRACE {
        LOG("vertex_kernel_definition");
        kernelDefinitionEnd(context, kDialect, KernelKind::kVertex, $2.lex.line);
        $$.interm.node = $7.interm.node;
    }
    ;

//@if image
library_definition
    : { context.beginLibraryDefinition(); } LIBRARY IDENTIFIER LEFT_BRACE {
        context.libraryName = $3.lex.text;
        context.currentKernelRecord().name = $3.lex.text;
    } top_level_declarations { context.endLibraryDefinition(); } RIGHT_BRACE {
        LOG("library_definition");
        libraryDefinitionEnd(context, $2.lex.line);
        $$.interm.node = $6.interm.node;
    }
    ;
//@endif
//@if material vertex
library_definition
    : LIBRARY IDENTIFIER LEFT_BRACE {
        LOG("library_definition");
        context.libraryName = $2.lex.text;
        context.beginLibraryDefinition();
        context.currentKernelRecord().name = $2.lex.text;
    } top_level_declarations { context.endLibraryDefinition(); } RIGHT_BRACE {
        LOG("library_definition");
        libraryDefinitionEnd(context, $1.lex.line);
        $$.interm.node = $5.interm.node;
    }
    ;
//@endif

top_level_declarations
    : kernel_level_declaration { LOG("top_level_declarations"); }
    | top_level_declarations kernel_level_declaration {
        LOG("top_level_declarations");
        $$.interm.node = builderOf(context).AppendToAggregate($1.interm.node, $2.interm.node, locationOf($1.interm.node));
    }
    ;

kernel_level_declaration
    : function_definition { LOG("kernel_level_declaration"); }
    | declaration_without_functions { LOG("kernel_level_declaration"); } //@ image
    | declaration { LOG("kernel_level_declaration"); } //@ material vertex
    | import_statement { LOG("kernel_level_declaration"); $$.interm.node = nullptr; }
    ;

external_declaration
    : function_definition { LOG("external_declaration"); }
    | declaration { LOG("external_declaration"); }
    ;

import_statement
    : IMPORT IDENTIFIER SEMICOLON {
        LOG("import_statement");
        context.importLibrary($1.lex.line, $2.lex.text);
    }
    ;

function_definition
    : function_prototype { $$.interm.aggregate = beginFunctionDefinition(context, $1.interm); } compound_statement_no_new_scope {
        LOG("function_definition");
        $$.interm.node = endFunctionDefinition(context, kDialect, $1.interm, $2.interm.aggregate, $3.interm.node);
    }
    ;

%%

namespace Qor_@Grammar@_yy {

// Syntax errors go to the parse context at the scanner's current position; the parser's own
// location record is not used for diagnostics.
void parser::error(const location_type&, const std::string& message) {
    context.reportSyntaxError(Qor::Kernforge::currentLocation, std::string(), message);
}

}  // namespace Qor_@Grammar@_yy
