/*
 * build_test.cpp --
 *
 *	The two ways into the loader's builder agree: a compiled file built
 *	in one pass from its text (what mervane::bceval does) and the same
 *	file read into records and replayed into the builder (what the dump,
 *	the mutation tests and the fuzzers do) give the same ByteCodes, Procs,
 *	literals and aux items, down to every byte. So does a file whose
 *	images inside its top level wait for their first run (pending
 *	images, built from the items decoded at load). And a file's equal
 *	literals are one object, as Tcl's literal table makes them.
 */
#include "loader/build.h"
#include "loader/compiled_value.h"
#include "loader/pending_image.h"
#include "loader/reader.h"
#include "loader/verify/rules_only/both_ways.h"
#include "test_interp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using dremlin::ObjRef;

class BuildTest : public dremlin::test::LoaderAndCompilerTest {
protected:
    /* The image text of a source file compiled by the compiler package,
     * with lines: format 3 has every kind of record (list records too). */
    std::string CompiledImage(const std::string &source)
    {
	Tcl_SetVar2(interp, "src", nullptr, source.c_str(), 0);
	std::string script = R"TCL(
	    package require compiler
	    set out [file join [file dirname [info nameofexecutable]] build_test-[pid].zvb]
	    compiler::compile -lines $src $out
	    set fd [open $out rb]; set zvb [read $fd]; close $fd
	    file delete $out
	    set zvb
	)TCL";
	EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Result();
	std::string image;
	EXPECT_TRUE(mervane::ExtractImageText(Result(), image));
	return image;
    }

    /* A canonical account of a built script: every field the engine
     * reads, nested images and procedure bodies included. plainLiterals
     * collects each plain literal object by its type and text. */
    std::string Describe(Tcl_Obj *codeObj,
	    std::multimap<std::string, Tcl_Obj *> *plainLiterals = nullptr)
    {
	auto codePtr = static_cast<ByteCode *>(codeObj->internalRep.twoPtrValue.ptr1);
	std::string out = "image " + std::to_string(codePtr->numCommands) + " commands "
		+ std::to_string(codePtr->maxStackDepth) + " stack "
		+ std::to_string(codePtr->maxExceptDepth) + " except "
		+ std::to_string(codePtr->flags) + " flags\n  code "
		+ Hex(codePtr->codeStart, codePtr->numCodeBytes) + "\n  locations "
		+ Hex(codePtr->codeDeltaStart, codePtr->numCmdLocBytes) + "\n";
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    out += "  literal " + std::to_string(i) + ": "
		    + DescribeLiteral(codePtr->objArrayPtr[i], plainLiterals) + "\n";
	}
	for (int i = 0; i < codePtr->numExceptRanges; i++) {
	    const ExceptionRange &r = codePtr->exceptArrayPtr[i];
	    char line[160];
	    snprintf(line, sizeof(line), "  range %d %d %d %d %d %d %d\n", r.type,
		    r.nestingLevel, r.codeOffset, r.numCodeBytes, r.breakOffset,
		    r.continueOffset, r.catchOffset);
	    out += line;
	}
	for (int i = 0; i < codePtr->numAuxDataItems; i++) {
	    out += "  aux " + DescribeAux(codePtr->auxDataArrayPtr[i]) + "\n";
	}
	return out;
    }

    std::string DescribeLiteral(Tcl_Obj *objPtr,
	    std::multimap<std::string, Tcl_Obj *> *plainLiterals)
    {
	if (!mervane::IsCompiledValue(objPtr)) {
	    std::string type = objPtr->typePtr != nullptr ? objPtr->typePtr->name : "string";
	    std::string key = type + " " + Tcl_GetString(objPtr);
	    if (plainLiterals != nullptr) {
		plainLiterals->emplace(key, objPtr);
	    }
	    return key;
	}
	ObjRef payload;
	if (mervane::GetCompiledPayload(interp, objPtr, mervane::CompiledKind::kScript,
		"a literal", payload) == TCL_OK) {
	    BuildIfPending(payload.get(), nullptr);
	    return "compiled script {\n" + Describe(payload.get(), plainLiterals) + "}";
	}
	Tcl_ResetResult(interp);
	EXPECT_EQ(mervane::GetCompiledPayload(interp, objPtr,
		mervane::CompiledKind::kProcBody, "a literal", payload), TCL_OK) << Result();
	auto procPtr = static_cast<Proc *>(payload->internalRep.twoPtrValue.ptr1);
	BuildIfPending(procPtr->bodyPtr, procPtr);
	std::string out = "procedure " + std::to_string(procPtr->numArgs) + " args "
		+ std::to_string(procPtr->numCompiledLocals) + " locals";
	for (CompiledLocal *l = procPtr->firstLocalPtr; l != nullptr; l = l->nextPtr) {
	    out += " {" + std::string(l->name, l->nameLength) + " "
		    + std::to_string(l->frameIndex) + " " + std::to_string(l->flags)
		    + (l->defValuePtr ? " = " + std::string(Tcl_GetString(l->defValuePtr)) : "")
		    + "}";
	}
	auto bodyPtr = static_cast<ByteCode *>(procPtr->bodyPtr->internalRep.twoPtrValue.ptr1);
	EXPECT_EQ(bodyPtr->procPtr, procPtr);
	return out + " {\n" + Describe(procPtr->bodyPtr, plainLiterals) + "}";
    }

    /* A pending image is built in its stand-in's place, as its first run
     * builds it. */
    void BuildIfPending(Tcl_Obj *objPtr, Proc *procPtr)
    {
	if (mervane::PendingImageOf(objPtr) != nullptr) {
	    EXPECT_EQ(mervane::LoadPendingImage(interp, objPtr, procPtr), TCL_OK) << Result();
	}
    }

    static std::string DescribeAux(const AuxData &aux)
    {
	std::string out = aux.type->name;
	if (std::string(aux.type->name) == "DictUpdateInfo") {
	    auto info = static_cast<DictUpdateInfo *>(aux.clientData);
	    for (int i = 0; i < info->length; i++) {
		out += " " + std::to_string(info->varIndices[i]);
	    }
	} else if (std::string(aux.type->name) == "JumptableInfo") {
	    auto info = static_cast<JumptableInfo *>(aux.clientData);
	    std::map<std::string, int> entries;	/* Hash order is no fact. */
	    Tcl_HashSearch search;
	    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info->hashTable, &search);
		    e != nullptr; e = Tcl_NextHashEntry(&search)) {
		entries[static_cast<const char *>(Tcl_GetHashKey(&info->hashTable, e))] =
			static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(e)));
	    }
	    for (const auto &entry : entries) {
		out += " {" + entry.first + "} " + std::to_string(entry.second);
	    }
	} else {
	    auto info = static_cast<ForeachInfo *>(aux.clientData);
	    out += " " + std::to_string(info->firstValueTemp) + " "
		    + std::to_string(info->loopCtTemp);
	    for (int i = 0; i < info->numLists; i++) {
		out += " {";
		for (int v = 0; v < info->varLists[i]->numVars; v++) {
		    out += " " + std::to_string(info->varLists[i]->varIndexes[v]);
		}
		out += " }";
	    }
	}
	return out;
    }

    static std::string Hex(const unsigned char *bytes, int length)
    {
	std::string out;
	char pair[4];
	for (int i = 0; i < length; i++) {
	    snprintf(pair, sizeof(pair), "%02x", bytes[i]);
	    out += pair;
	}
	return out;
    }
};

/* Files with every kind of item: procedures with defaults and args, all
 * aux data kinds, loops and catches, nested compiled scripts, TclOO and
 * coroutines, and literals repeated across procedures. */
const char *const kSources[] = {
    DREMLIN_SOURCE_DIR "/fuzz/loader/templates/rich.tcl",
    DREMLIN_SOURCE_DIR "/tests/roundtrip/cases/aux_data.tcl",
    DREMLIN_SOURCE_DIR "/tests/roundtrip/cases/procs_definitions.tcl",
    DREMLIN_SOURCE_DIR "/tests/roundtrip/cases/oo_coroutines.tcl",
    DREMLIN_SOURCE_DIR "/tests/roundtrip/cases/shared_literals.tcl",
    DREMLIN_SOURCE_DIR "/tests/roundtrip/cases/deep_nesting.tcl",
};

TEST_F(BuildTest, TextAndReplayedRecordsBuildTheSameScript)
{
    for (const char *source : kSources) {
	SCOPED_TRACE(source);
	std::string image = CompiledImage(source);
	ASSERT_FALSE(image.empty());

	Tcl_Obj *fromText = nullptr;
	ASSERT_EQ(mervane::LoadImageText(interp, image.data(), image.size(), &fromText),
		TCL_OK) << Result();
	mervane::FileRecord file;
	mervane::ReadError error;
	ASSERT_TRUE(mervane::ReadImageText(image.data(), image.size(), file, error))
		<< error.message;
	Tcl_Obj *fromRecords = nullptr;
	ASSERT_EQ(mervane::BuildScriptObj(interp, file.image, &fromRecords), TCL_OK)
		<< Result();

	std::string described = Describe(fromText);
	EXPECT_NE(described.find("literal"), std::string::npos);
	EXPECT_EQ(described, Describe(fromRecords));
	Tcl_DecrRefCount(fromText);
	Tcl_DecrRefCount(fromRecords);
    }
}

/* Every pending image of the files, built from its decoded items, is the
 * image that the whole file built at once holds; and built by reading its
 * text again it gets the same verdict and message. */
TEST_F(BuildTest, PendingImagesBuildAsTheWholeFile)
{
    struct Report {
	static void Difference(int line, const std::string &fromItems,
		const std::string &fromText)
	{
	    ADD_FAILURE() << "the image at line " << line << " builds differently\n"
		    << "  from its items: " << fromItems << "\n"
		    << "  from its text:  " << fromText;
	}
    };
    mervane::verify::BuildPendingBothWays(&Report::Difference);
    for (const char *source : kSources) {
	SCOPED_TRACE(source);
	std::string image = CompiledImage(source);
	ASSERT_FALSE(image.empty());
	Tcl_Obj *whole = nullptr;
	ASSERT_EQ(mervane::LoadImageText(interp, image.data(), image.size(), &whole),
		TCL_OK) << Result();
	ObjRef text(Tcl_NewStringObj(image.data(), static_cast<int>(image.size())));
	Tcl_Obj *deferred = nullptr;
	ASSERT_EQ(mervane::LoadImageObj(interp, text.get(), &deferred), TCL_OK) << Result();
	EXPECT_EQ(Describe(deferred), Describe(whole));
	Tcl_DecrRefCount(whole);
	Tcl_DecrRefCount(deferred);
    }
    mervane::verify::BuildPendingBothWays(nullptr);
}

TEST_F(BuildTest, EqualLiteralsOfAFileAreOneObject)
{
    std::string image = CompiledImage(DREMLIN_SOURCE_DIR
	    "/tests/roundtrip/cases/shared_literals.tcl");
    Tcl_Obj *script = nullptr;
    ASSERT_EQ(mervane::LoadImageText(interp, image.data(), image.size(), &script),
	    TCL_OK) << Result();
    std::multimap<std::string, Tcl_Obj *> literals;
    Describe(script, &literals);
    for (auto it = literals.begin(); it != literals.end(); ++it) {
	EXPECT_EQ(it->second, literals.find(it->first)->second) << it->first;
    }
    /* The text "a b c" is a literal of several procedures and the top level;
     * the list that [list a b c] compiles to is one of its own, as Tcl
     * keeps it. */
    EXPECT_GE(literals.count("string a b c"), 5u);
    EXPECT_EQ(literals.count("list a b c"), 1u);
    Tcl_DecrRefCount(script);
}

/* A list literal of no elements is the empty string, as Tcl's empty list
 * is; a list literal whose text is not the one its elements give is
 * refused. (An empty one once made the loader read a type that the empty
 * string does not have.) */
TEST_F(BuildTest, ListLiteralsOfEveryText)
{
    std::string source = ::testing::TempDir() + "build_test_list.tcl";
    {
	std::FILE *out = std::fopen(source.c_str(), "w");
	ASSERT_NE(out, nullptr);
	std::fputs("set x [list a b c]\nllength $x\n", out);
	std::fclose(out);
    }
    std::string image = CompiledImage(source);
    std::remove(source.c_str());
    const struct {
	const char *text;
	bool loads;
    } cases[] = {
	{"", true},
	{"a b c", true},
	{"a  b", false},
	{"{a", false},
    };
    for (const auto &c : cases) {
	SCOPED_TRACE(std::string("list literal \"") + c.text + "\"");
	mervane::FileRecord file;
	mervane::ReadError error;
	ASSERT_TRUE(mervane::ReadImageText(image.data(), image.size(), file, error))
		<< error.message;
	int lists = 0;
	for (mervane::ObjectRecord &literal : file.image.literals) {
	    if (literal.letter == 'l') {
		literal.text = c.text;
		lists++;
	    }
	}
	ASSERT_EQ(lists, 1);
	Tcl_Obj *script = nullptr;
	int status = mervane::BuildScriptObj(interp, file.image, &script);
	ASSERT_EQ(status, c.loads ? TCL_OK : TCL_ERROR) << Result();
	if (!c.loads) {
	    EXPECT_NE(Result().find("bad list literal"), std::string::npos) << Result();
	    continue;
	}
	auto codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
	bool found = false;
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    found = found || std::string(Tcl_GetString(codePtr->objArrayPtr[i])) == c.text;
	}
	EXPECT_TRUE(found);
	Tcl_DecrRefCount(script);
    }
}

/* An integer literal is the object that Tcl's conversion makes of its
 * text (the plain decimal ones are read by the loader itself), or is
 * refused where Tcl refuses the text. */
TEST_F(BuildTest, IntegerLiteralsAsTclConvertsThem)
{
    std::string source = ::testing::TempDir() + "build_test_int.tcl";
    {
	std::FILE *out = std::fopen(source.c_str(), "w");
	ASSERT_NE(out, nullptr);
	std::fputs("set x 1\nexpr {$x + 123456}\n", out);
	std::fclose(out);
    }
    std::string image = CompiledImage(source);
    std::remove(source.c_str());
    const char *const texts[] = {
	"0", "7", "-7", "123456", "-0", "999999999999999999", "-999999999999999999",
	"9223372036854775807", "-9223372036854775808", "9223372036854775808",
	"+5", "007", "08", " 12", "12 ", "0x1F", "0b101", "0o17", "1e3", "", "-", "1-",
	"12a", "99999999999999999999999",
    };
    for (const char *text : texts) {
	SCOPED_TRACE(std::string("integer literal \"") + text + "\"");
	mervane::FileRecord file;
	mervane::ReadError error;
	ASSERT_TRUE(mervane::ReadImageText(image.data(), image.size(), file, error))
		<< error.message;
	int ints = 0;
	for (mervane::ObjectRecord &literal : file.image.literals) {
	    if (literal.letter == 'i' && literal.text == "123456") {
		literal.text = text;
		ints++;
	    }
	}
	ASSERT_EQ(ints, 1);
	ObjRef expected(Tcl_NewStringObj(text, -1));
	bool accepted = Tcl_ConvertToType(nullptr, expected.get(),
		Tcl_GetObjType("int")) == TCL_OK;
	Tcl_Obj *script = nullptr;
	int status = mervane::BuildScriptObj(interp, file.image, &script);
	ASSERT_EQ(status, accepted ? TCL_OK : TCL_ERROR) << Result();
	if (!accepted) {
	    EXPECT_NE(Result().find("bad integer literal"), std::string::npos) << Result();
	    continue;
	}
	auto codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
	int found = 0;
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    Tcl_Obj *literal = codePtr->objArrayPtr[i];
	    if (literal->bytes == nullptr || std::string(literal->bytes) != text) {
		continue;
	    }
	    found++;
	    EXPECT_EQ(literal->typePtr, expected->typePtr);
	    Tcl_WideInt value = 0, expectedValue = 0;
	    ASSERT_EQ(Tcl_GetWideIntFromObj(nullptr, literal, &value), TCL_OK);
	    ASSERT_EQ(Tcl_GetWideIntFromObj(nullptr, expected.get(), &expectedValue), TCL_OK);
	    EXPECT_EQ(value, expectedValue);
	}
	EXPECT_EQ(found, 1);
	Tcl_DecrRefCount(script);
    }
}

} // namespace
