/*
 * relocate.cpp --
 *
 *	Growing instructions of a finished CompileEnv. The code is read
 *	into a layout of instructions and the addresses they hold, the new
 *	place of every instruction is computed (widening one-byte jumps that
 *	the growth pushes out of range, until none is left), and then the code
 *	and every structure that holds a code address are rewritten from the
 *	layout. Which operands are addresses comes from the instruction
 *	table's operand types, not from a list of opcodes.
 *
 *	An address moves when it lies behind the start of a grown instruction:
 *	a jump to the grown instruction still lands on it, and a range that
 *	begins with it still begins there and grows.
 */
#include "mend/relocate.h"

#include "common/types.h"

#include "common/instructions.h"
#include "common/walk.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace dremlin {
namespace {

/* Bytes a one-byte jump gains when it takes its four-byte form. */
constexpr int kJumpWidening = 3;

/*
 * INST_RETURN_CODE_BRANCH jumps to one of the instructions at these
 * distances behind it; nothing in front of the last may change its size.
 */
constexpr int kReturnCodeBranchSpan = 9;

/* The four-byte form of a one-byte jump: the row whose name ends in 4. */
unsigned char WideJumpOpcode(unsigned char opcode)
{
    std::string name = InstructionFor(opcode)->name;
    name.back() = '4';
    for (int op = 0; op < kNumOpcodes; op++) {
	const InstructionDesc *desc = InstructionFor(static_cast<unsigned char>(op));
	if (name == desc->name && desc->numOperands == 1
		&& desc->opTypes[0] == OPERAND_OFFSET4) {
	    return static_cast<unsigned char>(op);
	}
    }
    Tcl_Panic("GrowInstructions: no four-byte form of \"%s\"",
	    InstructionFor(opcode)->name);
    return opcode;
}

/* A code address held in an instruction's operand, relative to it. */
struct OperandAddress {
    size_t instruction;		/* Index of the instruction. */
    int operandAt;		/* Operand's offset inside the instruction. */
    int width;			/* 1 or 4 bytes. */
    int target;			/* Address, as an offset from codeStart. */
};

class CodeLayout {
public:
    explicit CodeLayout(CompileEnv *envPtr);

    size_t IndexOf(int start) const;
    void Grow(size_t index, int count) { growth_[index] += count; }
    void WidenJumpsOutOfRange();
    void CheckFixedBlocks() const;

    /* The new offset of an old code address. */
    int Map(int address) const;
    int NewLength() const { return oldLength_ + shift_.back(); }
    int StartOf(size_t index) const { return starts_[index]; }
    int LengthOf(size_t index) const { return lengths_[index]; }

    void WriteCode(CompileEnv *envPtr) const;

    /* The instruction that names each aux data item, or -1. */
    const std::vector<int> &AuxUsers() const { return auxUsers_; }

private:
    void ComputeShifts();

    int oldLength_;
    std::vector<unsigned char> oldCode_;
    std::vector<int> starts_;
    std::vector<int> lengths_;
    std::vector<int> growth_;
    std::vector<bool> widened_;
    std::vector<int> shift_;	/* shift_[i]: growth of instructions 0..i-1. */
    std::vector<OperandAddress> addresses_;
    std::vector<int> fixedBlocks_;
    std::vector<int> auxUsers_;
};

CodeLayout::CodeLayout(CompileEnv *envPtr)
    : oldLength_(static_cast<int>(envPtr->codeNext - envPtr->codeStart)),
      oldCode_(envPtr->codeStart, envPtr->codeNext),
      auxUsers_(envPtr->auxDataArrayNext, -1)
{
    const unsigned char *base = oldCode_.data();
    const unsigned char *stop = ForEachInstruction(base, base + oldLength_,
	    [&](const unsigned char *pc) {
		int start = static_cast<int>(pc - base);
		const InstructionDesc *desc = InstructionFor(*pc);
		size_t index = starts_.size();
		starts_.push_back(start);
		lengths_.push_back(desc->numBytes);
		if (*pc == INST_RETURN_CODE_BRANCH) {
		    fixedBlocks_.push_back(start);
		}
		int at = 1;
		for (int i = 0; i < desc->numOperands; i++) {
		    InstOperandType type = desc->opTypes[i];
		    int width = OperandWidth(type);
		    if (type == OPERAND_OFFSET1 || type == OPERAND_OFFSET4) {
			addresses_.push_back({index, at, width, start + ReadOperand(pc + at, type)});
		    } else if (type == OPERAND_AUX4) {
			int aux = ReadOperand(pc + at, type);
			if (aux >= 0 && aux < static_cast<int>(auxUsers_.size())) {
			    auxUsers_[aux] = static_cast<int>(index);
			}
		    }
		    at += width;
		}
	    });
    if (stop != base + oldLength_) {
	Tcl_Panic("GrowInstructions: byte %u at offset %d is no instruction",
		*stop, static_cast<int>(stop - base));
    }
    growth_.assign(starts_.size(), 0);
    widened_.assign(starts_.size(), false);
    ComputeShifts();
}

size_t CodeLayout::IndexOf(int start) const
{
    auto it = std::lower_bound(starts_.begin(), starts_.end(), start);
    if (it == starts_.end() || *it != start) {
	Tcl_Panic("GrowInstructions: no instruction starts at offset %d", start);
    }
    return static_cast<size_t>(it - starts_.begin());
}

void CodeLayout::ComputeShifts()
{
    shift_.assign(starts_.size() + 1, 0);
    for (size_t i = 0; i < starts_.size(); i++) {
	shift_[i + 1] = shift_[i] + growth_[i];
    }
}

int CodeLayout::Map(int address) const
{
    size_t before = static_cast<size_t>(
	    std::lower_bound(starts_.begin(), starts_.end(), address) - starts_.begin());
    return address + shift_[before];
}

/*
 * Widening a jump moves the code behind it, which may push other one-byte
 * jumps out of range: repeat until every distance fits. Each jump widens
 * at most once, so this ends.
 */
void CodeLayout::WidenJumpsOutOfRange()
{
    bool changed = true;
    while (changed) {
	changed = false;
	ComputeShifts();
	for (OperandAddress &address : addresses_) {
	    if (address.width != 1) {
		continue;
	    }
	    int start = starts_[address.instruction];
	    int distance = Map(address.target) - Map(start);
	    if (distance < -128 || distance > 127) {
		address.width = 4;
		widened_[address.instruction] = true;
		growth_[address.instruction] += kJumpWidening;
		changed = true;
	    }
	}
    }
    ComputeShifts();
}

void CodeLayout::CheckFixedBlocks() const
{
    for (int branch : fixedBlocks_) {
	if (Map(branch + kReturnCodeBranchSpan) - Map(branch) != kReturnCodeBranchSpan) {
	    Tcl_Panic("GrowInstructions: code behind the return code branch at %d would move",
		    branch);
	}
    }
}

void CodeLayout::WriteCode(CompileEnv *envPtr) const
{
    std::vector<unsigned char> code(NewLength(), 0);
    for (size_t i = 0; i < starts_.size(); i++) {
	unsigned char *to = code.data() + starts_[i] + shift_[i];
	const unsigned char *from = oldCode_.data() + starts_[i];
	if (widened_[i]) {
	    to[0] = WideJumpOpcode(from[0]);
	} else {
	    std::memcpy(to, from, lengths_[i]);
	}
    }
    for (const OperandAddress &address : addresses_) {
	size_t i = address.instruction;
	unsigned char *operand = code.data() + starts_[i] + shift_[i] + address.operandAt;
	int distance = Map(address.target) - Map(starts_[i]);
	if (address.width == 1) {
	    operand[0] = static_cast<unsigned char>(static_cast<signed char>(distance));
	} else {
	    WriteInt4(operand, distance);
	}
    }

    while (envPtr->codeEnd - envPtr->codeStart < NewLength()) {
	TclExpandCodeArray(envPtr);
    }
    std::memcpy(envPtr->codeStart, code.data(), code.size());
    envPtr->codeNext = envPtr->codeStart + code.size();
}

/* Moves a range given by its start and length. */
void MoveRange(const CodeLayout &layout, int *startPtr, int *lengthPtr)
{
    int end = layout.Map(*startPtr + *lengthPtr);
    *startPtr = layout.Map(*startPtr);
    *lengthPtr = end - *startPtr;
}

void MoveCommandMap(const CodeLayout &layout, CompileEnv *envPtr)
{
    for (int i = 0; i < envPtr->numCommands; i++) {
	CmdLocation *locPtr = &envPtr->cmdMapPtr[i];
	MoveRange(layout, &locPtr->codeOffset, &locPtr->numCodeBytes);
    }
}

void MoveExceptionRanges(const CodeLayout &layout, CompileEnv *envPtr)
{
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	ExceptionRange *rangePtr = &envPtr->exceptArrayPtr[i];
	MoveRange(layout, &rangePtr->codeOffset, &rangePtr->numCodeBytes);
	ForEachHandler(*rangePtr, [&](int &handler, Handler) {
	    handler = layout.Map(handler);
	    return true;
	});
    }
}

/* Jump table targets are relative to the INST_JUMP_TABLE instruction. */
void MoveJumptable(const CodeLayout &layout, ClientData clientData, size_t user)
{
    auto infoPtr = static_cast<JumptableInfo *>(clientData);
    int from = layout.StartOf(user);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entryPtr = Tcl_FirstHashEntry(&infoPtr->hashTable, &search);
	    entryPtr != nullptr; entryPtr = Tcl_NextHashEntry(&search)) {
	int target = from + static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entryPtr)));
	intptr_t distance = layout.Map(target) - layout.Map(from);
	Tcl_SetHashValue(entryPtr, reinterpret_cast<ClientData>(distance));
    }
}

/*
 * The loop body runs from behind INST_FOREACH_START to INST_FOREACH_STEP,
 * and loopCtTemp holds the jump from the step back to the body: minus the
 * body's length.
 */
void MoveForeachJumpBack(const CodeLayout &layout, ClientData clientData, size_t user)
{
    auto infoPtr = static_cast<ForeachInfo *>(clientData);
    int body = layout.StartOf(user) + layout.LengthOf(user);
    int step = body - infoPtr->loopCtTemp;
    infoPtr->loopCtTemp = layout.Map(body) - layout.Map(step);
}

/* Aux data types that hold code addresses. */
struct AuxMover {
    const AuxDataType *const *typePtrPtr;
    void (*move)(const CodeLayout &layout, ClientData clientData, size_t user);
};

const AuxMover kAuxMovers[] = {
    {&jumptableInfoTypePtr, MoveJumptable},
    {&newForeachInfoTypePtr, MoveForeachJumpBack},
};

void MoveAuxData(const CodeLayout &layout, CompileEnv *envPtr)
{
    const std::vector<int> &users = layout.AuxUsers();
    for (int i = 0; i < envPtr->auxDataArrayNext; i++) {
	if (users[i] < 0) {
	    continue;
	}
	AuxData *auxPtr = &envPtr->auxDataArrayPtr[i];
	for (const AuxMover &mover : kAuxMovers) {
	    if (auxPtr->type == *mover.typePtrPtr) {
		mover.move(layout, auxPtr->clientData, static_cast<size_t>(users[i]));
	    }
	}
    }
}

} // namespace

void GrowInstructions(CompileEnv *envPtr, std::vector<int> &positions, int count,
	const std::vector<int *> &tracked)
{
    if (positions.empty()) {
	return;
    }
    CodeLayout layout(envPtr);
    for (int pos : positions) {
	layout.Grow(layout.IndexOf(pos), count);
    }
    layout.WidenJumpsOutOfRange();
    layout.CheckFixedBlocks();

    layout.WriteCode(envPtr);
    MoveCommandMap(layout, envPtr);
    MoveExceptionRanges(layout, envPtr);
    MoveAuxData(layout, envPtr);
    for (int *offsetPtr : tracked) {
	if (*offsetPtr >= 0) {
	    *offsetPtr = layout.Map(*offsetPtr);
	}
    }
    for (int &pos : positions) {
	pos = layout.Map(pos);
    }
}

} // namespace dremlin
