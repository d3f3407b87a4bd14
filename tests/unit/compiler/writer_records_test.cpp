/*
 * The records of a ByteCode image as C sees them: object records of each
 * kind, procedure body records, the four aux data records, and the
 * records no loader could rebuild, which must fail cleanly.
 */
#include "test_support.h"

#include <cstring>

namespace {

using dremlin::test::InterpTest;
using dremlin::test::EmitterOutput;

class ObjectRecordTest : public InterpTest {
protected:
    /* The text EmitObject writes for an object. */
    std::string ObjectText(Tcl_Obj *objPtr,
	    int formatVersion = dremlin::format::kPlainFormatVersion)
    {
	EmitterOutput out(interp, {}, formatVersion);
	Tcl_IncrRefCount(objPtr);
	EmitObject(objPtr, out.out());
	EXPECT_FALSE(out.out().failed()) << Result();
	Tcl_DecrRefCount(objPtr);
	return out.text();
    }

    /* Defines a procedure, runs it once so that Tcl compiles its body,
     * and returns its Proc. */
    Proc *CompiledProc(const std::string &definition, const std::string &call)
    {
	Eval(definition);
	Eval(call);
	std::string name = call.substr(0, call.find(' '));
	Proc *procPtr = TclFindProc(reinterpret_cast<Interp *>(interp), name.c_str());
	EXPECT_NE(procPtr, nullptr);
	EXPECT_EQ(procPtr->bodyPtr->typePtr, dremlin::byteCodeTypePtr);
	return procPtr;
    }

    static ByteCode *CodeOf(Proc *procPtr)
    {
	return static_cast<ByteCode *>(procPtr->bodyPtr->internalRep.twoPtrValue.ptr1);
    }
};

TEST_F(ObjectRecordTest, IntegersInTheirOwnFormAreWrittenAsIntegers)
{
    /* The letter follows the value, never the type that earlier code of
     * the interpreter left on a shared literal. */
    Tcl_Obj *typed = Tcl_NewStringObj("42", -1);
    int value = 0;
    ASSERT_EQ(Tcl_GetIntFromObj(interp, typed, &value), TCL_OK);
    EXPECT_EQ(ObjectText(Tcl_NewIntObj(42)), "i\n42\n");
    EXPECT_EQ(ObjectText(typed), "i\n42\n");
    EXPECT_EQ(ObjectText(Tcl_NewStringObj("42", -1)), "i\n42\n");
    EXPECT_EQ(ObjectText(Tcl_NewStringObj("-7", -1)), "i\n-7\n");

    /* Other forms of numbers are strings, whatever their type. */
    Tcl_Obj *hex = Tcl_NewStringObj("0x10", -1);
    ASSERT_EQ(Tcl_GetIntFromObj(interp, hex, &value), TCL_OK);
    ASSERT_EQ(hex->typePtr, dremlin::intTypePtr);
    for (Tcl_Obj *number : {hex, Tcl_NewDoubleObj(2.5), Tcl_NewStringObj("007", -1),
	    Tcl_NewStringObj("-0", -1), Tcl_NewStringObj("99999999999999999999", -1)}) {
	Tcl_IncrRefCount(number);
	std::string text = Tcl_GetString(number);
	EXPECT_EQ(ObjectText(number), ObjectText(Tcl_NewStringObj(text.c_str(), -1))) << text;
	EXPECT_EQ(ObjectText(number)[0], 'x') << text;
	Tcl_DecrRefCount(number);
    }
}

TEST_F(ObjectRecordTest, NumbersWithWhiteSpaceAreWrittenAsStrings)
{
    /* Raw, "12\n" would end its line early and skew every later record. */
    for (const char *text : {"12\n", " 7", "3\t", "2.5\r\n"}) {
	Tcl_Obj *number = Tcl_NewStringObj(text, -1);
	double value = 0;
	ASSERT_EQ(Tcl_GetDoubleFromObj(interp, number, &value), TCL_OK) << text;
	ASSERT_TRUE(number->typePtr == dremlin::intTypePtr || number->typePtr == dremlin::doubleTypePtr);
	EXPECT_EQ(ObjectText(number), ObjectText(Tcl_NewStringObj(text, -1))) << text;
    }
}

TEST_F(ObjectRecordTest, StringsAndOtherTypesAreByteSequences)
{
    EXPECT_EQ(ObjectText(Tcl_NewStringObj("a b", -1)), "x\n3\nZ'I+\n");
    EXPECT_EQ(ObjectText(Tcl_NewObj()), "x\n0\n\n");

    /* Tcl 8.6 gives "true" a boolean type that is not the registered
     * one: it is written as its string. */
    Tcl_Obj *truth = Tcl_NewStringObj("true", -1);
    int flag = 0;
    ASSERT_EQ(Tcl_GetBooleanFromObj(interp, truth, &flag), TCL_OK);
    EXPECT_EQ(ObjectText(truth), ObjectText(Tcl_NewStringObj("true", -1)));

    /* A string that was read as a list stays a string. */
    Tcl_Obj *read = Tcl_NewStringObj("a  b", -1);
    int length = 0;
    ASSERT_EQ(Tcl_ListObjLength(interp, read, &length), TCL_OK);
    EXPECT_EQ(ObjectText(read), ObjectText(Tcl_NewStringObj("a  b", -1)));
}

/* Format 2 has no list records: there a list is written as its string. */
TEST_F(ObjectRecordTest, ListsBuiltAsListsAreListRecordsInFormat3)
{
    const struct {
	int formatVersion;
	const char *record;
    } cases[] = {
	{dremlin::format::kLinesFormatVersion, "l\n3\nZ'I+\n"},
	{dremlin::format::kPlainFormatVersion, "x\n3\nZ'I+\n"},
    };
    for (const auto &c : cases) {
	Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
	Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("a", -1));
	Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("b", -1));
	Tcl_IncrRefCount(list);
	EXPECT_EQ(ObjectText(list, c.formatVersion), c.record);
	/* Written again, once its string exists: the same record. */
	EXPECT_EQ(ObjectText(list, c.formatVersion), c.record);
	Tcl_DecrRefCount(list);
    }
}

TEST_F(ObjectRecordTest, BytecodeLiteralIsWrittenAsItsString)
{
    Tcl_Obj *script = Tcl_NewStringObj("set a 1", -1);
    Tcl_IncrRefCount(script);
    ASSERT_EQ(Tcl_EvalObjEx(interp, script, 0), TCL_OK);
    ASSERT_EQ(script->typePtr, dremlin::byteCodeTypePtr);
    EXPECT_EQ(ObjectText(script), ObjectText(Tcl_NewStringObj("set a 1", -1)));

    /* One without a string, as a loader makes them, cannot be asked for
     * its string: it is written as its image. */
    ByteCode *codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    codePtr->refCount++;
    Tcl_Obj *bare = Tcl_NewObj();
    Tcl_InvalidateStringRep(bare);
    bare->typePtr = dremlin::byteCodeTypePtr;
    bare->internalRep.twoPtrValue.ptr1 = codePtr;
    EmitterOutput image(interp);
    EmitImage(codePtr, image.out());
    ASSERT_FALSE(image.out().failed());
    EXPECT_EQ(ObjectText(bare), "c\n" + image.text());
    Tcl_DecrRefCount(script);
}

TEST_F(ObjectRecordTest, ProcBodyRecordListsArgumentsLocalsAndDefaults)
{
    Proc *procPtr = CompiledProc("proc p {a {b 5}} { return $a$b }", "p 1");
    EmitterOutput image(interp), body(interp);
    EmitImage(CodeOf(procPtr), image.out());
    ASSERT_FALSE(image.out().failed());
    EmitProcBody(procPtr, body.out());
    ASSERT_FALSE(body.out().failed()) << Result();

    /* The body's image, then the counts and one record per local:
     * arguments carry the argument flag alone (256) in 8.6. */
    ASSERT_EQ(body.text().compare(0, image.text().size(), image.text()), 0);
    EXPECT_EQ(body.text().substr(image.text().size()),
	    "2 2\n1\n-v\n0 0 256\n1\n.v\n1 1 256\ni\n5\n");

    /* The procbody object is the same record after its letter. */
    Tcl_Obj *procBody = TclNewProcBodyObj(procPtr);
    EXPECT_EQ(ObjectText(procBody), "p\n" + body.text());
}

TEST_F(ObjectRecordTest, CompiledLocalWithoutNameAndHighFlags)
{
    CompiledLocal *localPtr = static_cast<CompiledLocal *>(
	    static_cast<void *>(Tcl_Alloc(sizeof(CompiledLocal))));
    std::memset(localPtr, 0, sizeof(CompiledLocal));
    localPtr->frameIndex = 3;
    localPtr->flags = VAR_TEMPORARY | 0x400 | 0x8000;
    EmitterOutput out(interp);
    EmitCompiledLocal(localPtr, out.out());
    ASSERT_FALSE(out.out().failed());
    EXPECT_EQ(out.text(), "0\n\n3 0 512\n");
    Tcl_Free(reinterpret_cast<char *>(localPtr));
}

TEST_F(ObjectRecordTest, AuxDataOfDictUpdateForeachAndSwitch)
{
    Proc *procPtr = CompiledProc(
	    "proc q {d l} {"
	    " dict update d a x b y {};"
	    " foreach {a b} $l c $l {};"
	    " switch -- $d { k1 {set x 1} k2 {set x 2} } }",
	    "q {} {}");
    ByteCode *codePtr = CodeOf(procPtr);
    ASSERT_EQ(codePtr->numAuxDataItems, 3);
    EmitterOutput out(interp);
    EmitAuxData(codePtr, out.out());
    ASSERT_FALSE(out.out().failed()) << Result();

    /* Locals: d 0, l 1, x 2, y 3, a 4, b 5, c 6. The foreach jumps back
     * 3 bytes; the first value temporary, which 8.6 leaves unset, is 0.
     * The jump table's targets are relative to its instruction. */
    std::string text = out.text();
    EXPECT_EQ(text.substr(0, text.find("J\n")),
	    "3\nD\n2\n2 3\nN\n2 0 -3\n2\n4 5\n1\n6\n");
    std::string table = text.substr(text.find("J\n"));
    EXPECT_TRUE(table == "J\n2\n2\nh`v\n10\n2\nicv\n19\n"
	    || table == "J\n2\n2\nicv\n19\n2\nh`v\n10\n") << table;
}

TEST_F(ObjectRecordTest, EmptyDictUpdateWritesOnlyItsCount)
{
    DictUpdateInfo info;
    info.length = 0;
    EmitterOutput out(interp);
    EmitDictUpdateInfo(&info, out.out());
    ASSERT_FALSE(out.out().failed());
    EXPECT_EQ(out.text(), "0\n");
}

TEST_F(ObjectRecordTest, HandBuiltJumpTableIsWrittenInWalkOrder)
{
    JumptableInfo info;
    Tcl_InitHashTable(&info.hashTable, TCL_STRING_KEYS);
    const char *keys[] = {"alpha", "", "gamma"};
    for (int i = 0; i < 3; i++) {
	int isNew = 0;
	Tcl_HashEntry *entry = Tcl_CreateHashEntry(&info.hashTable, keys[i], &isNew);
	Tcl_SetHashValue(entry, INT2PTR(-5 * i));
    }
    EmitterOutput out(interp);
    EmitJumptableInfo(&info, out.out());
    ASSERT_FALSE(out.out().failed());

    std::string expected = "3\n";
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info.hashTable, &search); e;
	    e = Tcl_NextHashEntry(&search)) {
	EmitterOutput key(interp);
	auto name = static_cast<const char *>(Tcl_GetHashKey(&info.hashTable, e));
	EmitByteSequence(reinterpret_cast<const unsigned char *>(name),
		static_cast<int>(strlen(name)), key.out());
	expected += key.text() + std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(e)))) + "\n";
    }
    EXPECT_EQ(out.text(), expected);
    EXPECT_NE(out.text().find("0\n\n-5\n"), std::string::npos);	/* "" */
    Tcl_DeleteHashTable(&info.hashTable);
}

/* A ByteCode with nothing but the arrays a test gives it. */
ByteCode EmptyByteCode()
{
    ByteCode code;
    std::memset(&code, 0, sizeof(code));
    return code;
}

TEST_F(ObjectRecordTest, UnknownAuxDataTypeFailsWithAMessage)
{
    static const AuxDataType kOwnType = {"ExtensionInfo", nullptr, nullptr,
	nullptr, nullptr};
    AuxData aux = {&kOwnType, nullptr};
    ByteCode code = EmptyByteCode();
    code.numAuxDataItems = 1;
    code.auxDataArrayPtr = &aux;
    EmitterOutput out(interp);
    EmitAuxData(&code, out.out());
    EXPECT_TRUE(out.out().failed());
    EXPECT_EQ(Result(), "unknown aux data type \"ExtensionInfo\"");
    EXPECT_EQ(out.text(), "1\n");
}

TEST_F(ObjectRecordTest, ExceptionRangesAndUnknownRangeType)
{
    ExceptionRange ranges[3] = {
	{LOOP_EXCEPTION_RANGE, 1, 4, 10, 14, -1, -1},
	{CATCH_EXCEPTION_RANGE, 0, 2, 15, -1, -1, 17},
	{static_cast<ExceptionRangeType>(7), 0, 0, 0, 0, 0, 0},
    };
    ByteCode code = EmptyByteCode();
    code.numExceptRanges = 2;
    code.exceptArrayPtr = ranges;
    EmitterOutput out(interp);
    EmitRanges(&code, out.out());
    ASSERT_FALSE(out.out().failed());
    EXPECT_EQ(out.text(), "2\nL 1 4 10 14 -1 -1\nC 0 2 15 -1 -1 17\n");

    code.numExceptRanges = 3;
    EmitterOutput bad(interp);
    EmitRanges(&code, bad.out());
    EXPECT_TRUE(bad.out().failed());
    EXPECT_EQ(bad.text(), "3\nL 1 4 10 14 -1 -1\nC 0 2 15 -1 -1 17\n");
    EXPECT_EQ(Result(), "unknown exception range type 7");
}

TEST(CmdLocArraySize, CountsLongEntriesAsFiveBytes)
{
    const unsigned char array[] = {0x01, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x7F, 0xFF};
    EXPECT_EQ(dremlin::CmdLocArraySize(array, 0), 0);
    EXPECT_EQ(dremlin::CmdLocArraySize(array, 1), 1);
    EXPECT_EQ(dremlin::CmdLocArraySize(array, 2), 6);
    EXPECT_EQ(dremlin::CmdLocArraySize(array, 3), 7);
}

TEST(ExceptionTypeLetter, KnowsLoopAndCatch)
{
    EXPECT_EQ(dremlin::ExceptionTypeLetter(LOOP_EXCEPTION_RANGE), 'L');
    EXPECT_EQ(dremlin::ExceptionTypeLetter(CATCH_EXCEPTION_RANGE), 'C');
    EXPECT_EQ(dremlin::ExceptionTypeLetter(2), 0);
    EXPECT_EQ(dremlin::ExceptionTypeLetter(-1), 0);
}

} // namespace
