/*
 * layout.cpp --
 *
 *	The verifier's checks of the layout: the header, the pass over the
 *	code (opcodes, instruction starts, operands), aux items and the
 *	targets of jumps.
 */
#include "loader/verify/verifier.h"
#include "loader/verify_forms.h"

namespace mervane {
namespace verify {
namespace {

/* ------------------------------------------------------------------
 * Header: counts that size the engine's own allocations.
 */
bool Verifier::CheckHeader()
{
    const ByteCode *c = code_;
    if (size_ <= 0 || bytes_ == nullptr) {
	return Fail(Fault::kCode, -1, "no instructions");
    }
    if (c->numLitObjects < 0 || c->numExceptRanges < 0
	    || c->numAuxDataItems < 0 || c->numCommands < 0
	    || c->numCmdLocBytes < 0 || numLocals_ < 0) {
	return Fail(Fault::kHeader, -1, "negative count in the header");
    }
    if (c->numLitObjects > 0 && c->objArrayPtr == nullptr) {
	return Fail(Fault::kHeader, -1, "literal array missing");
    }
    if (c->numExceptRanges > 0 && c->exceptArrayPtr == nullptr) {
	return Fail(Fault::kRange, -1, "exception range array missing");
    }
    if (c->numAuxDataItems > 0 && c->auxDataArrayPtr == nullptr) {
	return Fail(Fault::kHeader, -1, "aux data array missing");
    }
    for (int i = 0, n = c->numLitObjects; i < n; i++) {
	if (c->objArrayPtr[i] == nullptr) {
	    return Fail(Fault::kHeader, -1, "literal %d missing", i);
	}
    }
    /* Every push takes at least one byte of code and every catch one
     * exception range, so larger values are needed only for code that
     * Tcl compiled and then dropped (a command whose compilation failed
     * after its words were pushed), which Tcl still counts; bounding them
     * keeps the engine's frame size computation from overflowing. */
    if (c->maxStackDepth < 0 || c->maxStackDepth > size_ + 1 + kDroppedStackDepth) {
	return Fail(Fault::kHeader, -1, "maxStackDepth %d out of range",
		c->maxStackDepth);
    }
    /* Tcl also counts the catches of code that it compiled and then
     * dropped (a command whose compilation failed after a nested catch
     * had compiled), so the depth may exceed the ranges present; a fixed
     * allowance above them still bounds the frame size. */
    if (c->maxExceptDepth < 0
	    || c->maxExceptDepth > c->numExceptRanges + kDroppedExceptDepth) {
	return Fail(Fault::kHeader, -1, "maxExceptDepth %d out of range",
		c->maxExceptDepth);
    }
    return true;
}

/* ------------------------------------------------------------------
 * The one pass over the code before the walk: the opcodes, where each
 * instruction starts, every operand, and the states the walk keeps
 * (see MarkEntry). The targets of jumps may lie ahead, where no
 * instruction start is known yet, so they are checked once the pass
 * has found every start (CheckTargets).
 *
 * A file may be damaged in more than one place; the fault reported is
 * the first in this order: opcodes and instruction starts, exception
 * ranges, operands and jump targets in code order, command locations,
 * the walk.
 */
bool Verifier::DecodeInstructions()
{
    marks_ = work_.marks.Fill(size_ + 1, 0);
    slotOf_ = work_.slotOf.Size(size_);
    numSlots_ = 0;
    linkSlots_ = nullptr;	/* (made at the first link: see LinkSlot) */
    FindTemporaries();
    work_.jumps.clear();
    work_.returns.clear();
    work_.auxUsers.Reset(code_->numAuxDataItems);
    /* Most instructions are taken here, the others by DecodeOther. (In
     * locals: the stores into the marks may alias any member.) */
    const unsigned char *bytes = bytes_;
    const long size = size_;
    /* (an instruction that starts before this lies inside the code) */
    const long inside = size - LongestInstruction();
    unsigned char *const marks = marks_;
    const InstructionRow *rows = rows_;
    const Decoding *decodings = decodings_;
    const unsigned numLiterals = static_cast<unsigned>(code_->numLitObjects);
    const unsigned numLocals = static_cast<unsigned>(numLocals_);
    const int *tempBit = tempBit_;
    /* Whether the operands of the instruction at pc pass, taken as kind. */
    auto operandsPass = [&](long pc, const Decoding &d, Decode kind)
	    __attribute__((always_inline)) {
	const unsigned char *at = bytes + pc;
	bool fine;
	switch (kind) {
	case Decode::kNone:
	    fine = true;
	    break;
	case Decode::kLiteral1:
	    fine = at[1] < numLiterals;
	    break;
	case Decode::kLiteral4:
	    fine = ReadUnsigned4(at + 1) < numLiterals;
	    break;
	case Decode::kLocal1:
	    fine = at[1] < numLocals && tempBit[at[1]] == kNamed;
	    break;
	case Decode::kLocal4: {
	    unsigned slot = ReadUnsigned4(at + 1);
	    fine = slot < numLocals && tempBit[slot] == kNamed;
	    break;
	}
	case Decode::kCount1:
	    fine = at[1] >= d.minCount;
	    break;
	case Decode::kCount4:
	    fine = ReadUnsigned4(at + 1) >= d.minCount;
	    break;
	case Decode::kLocal1At:
	    fine = at[d.localAt] < numLocals && tempBit[at[d.localAt]] == kNamed;
	    break;
	case Decode::kLocal4At: {
	    unsigned slot = ReadUnsigned4(at + d.localAt);
	    fine = slot < numLocals && tempBit[slot] == kNamed;
	    break;
	}
	case Decode::kCount1Local4: {
	    unsigned slot = ReadUnsigned4(at + d.localAt);
	    fine = at[1] >= d.minCount && slot < numLocals && tempBit[slot] == kNamed;
	    break;
	}
	case Decode::kCount4Local4: {
	    unsigned slot = ReadUnsigned4(at + d.localAt);
	    fine = ReadUnsigned4(at + 1) >= d.minCount && slot < numLocals
		    && tempBit[slot] == kNamed;
	    break;
	}
	case Decode::kCommandStart: {
	    unsigned length = ReadUnsigned4(at + 1);
	    fine = length >= 1 && length <= unsigned(size - pc);
	    break;
	}
	case Decode::kPlainJump:
	    work_.jumps.push_back(int(pc));
	    fine = true;
	    break;
	case Decode::kOther:
	    fine = false;
	    break;
	default:	/* (the decodings hold no other kind) */
	    __builtin_unreachable();
	}
	return fine;
    };
    /* The instructions that start far enough from the end to lie inside
     * the code, then the last few, whose operands are read only once they
     * lie inside it (a byte that is no opcode has length 0 and kind
     * kOther). Those whose operands do not pass here go to DecodeOther.
     * (long offsets: no widening per step) */
    auto takeOther = [&](long &pc) {
	if (!DecodeOther(int(pc))) {
	    return false;
	}
	pc += rows[bytes[pc]].numBytes;
	return true;
    };
    long pc = 0;
    while (pc < inside) {
	const Decoding &d = decodings[bytes[pc]];
	if (__builtin_expect(operandsPass(pc, d, kFastPaths ? d.kind : Decode::kOther), 1)) {
	    marks[pc] = d.mark;	/* (a local that passes is named) */
	    pc += d.length;
	} else if (!takeOther(pc)) {
	    return false;
	}
    }
    while (pc < size) {
	const Decoding &d = decodings[bytes[pc]];
	bool fits = unsigned(d.length) - 1u < unsigned(size - pc);
	if (operandsPass(pc, d, fits && kFastPaths ? d.kind : Decode::kOther)) {
	    marks[pc] = d.mark;
	    pc += d.length;
	} else if (!takeOther(pc)) {
	    return false;
	}
    }
    marks[size_] = kEnd;
    tempSets_.Reset(numTemporaries_);
    return true;
}

/* The instructions that DecodeInstructions does not take itself. (Out
 * of line, so that its loop keeps its figures in registers.) */
__attribute__((noinline)) bool Verifier::DecodeOther(int pc)
{
    const InstructionRow &row = RowAt(pc);
    if (!IsAllowedInstruction(pc)) {
	return FailOpcode(pc);
    }
    if (row.numOperands > 0 && !CheckInstructionOperands(pc, row)) {
	ReportEarlierFault(pc);
	return false;
    }
    if (row.facts & dremlin::kStartsChain) {
	marks_[pc] = kStart | kBirth;
	slotOf_[pc] = numSlots_++;
    } else {
	bool plain = IsPlainShape(row) && (!(row.facts & dremlin::kNamesLocal)
		|| tempBit_[LocalSlotOf(pc)] == kNamed);
	marks_[pc] = kStart | (plain ? kPlain : 0);
    }
    if (row.facts & dremlin::kHasTargets) {
	work_.jumps.push_back(pc);
    }
    if (bytes_[pc] == INST_RETURN_IMM || bytes_[pc] == INST_SYNTAX) {
	work_.returns.push_back(pc);	/* (decoded only here: see Decodings) */
    }
    return true;
}

/* The operand fault at pc has set the result; a fault that comes first
 * in the order above replaces it. */
void Verifier::ReportEarlierFault(int pc)
{
    marks_[pc] |= kStart;
    for (int next = pc + RowAt(pc).numBytes; next < size_;
	    next += RowAt(next).numBytes) {
	if (!IsAllowedInstruction(next)) {
	    FailOpcode(next);
	    return;
	}
	marks_[next] = kStart;
    }
    if (CheckExceptionRanges()) {
	CheckTargets(pc);
    }
}

/* Whether an opcode that the engine may run starts at pc, all of it
 * inside the code (a byte that is no opcode has length 0). */
bool Verifier::IsAllowedInstruction(int pc) const
{
    const InstructionRow &row = RowAt(pc);
    return unsigned(row.numBytes) - 1u < unsigned(size_ - pc)
	    && !(row.facts & dremlin::kRefused);
}

/* The error of an instruction that is not allowed. */
bool Verifier::FailOpcode(int pc)
{
    const InstructionRow &row = RowAt(pc);
    if (row.numBytes == 0) {
	return Fail(Fault::kOpcode, pc, "unknown opcode %d", bytes_[pc]);
    }
    if (row.facts & dremlin::kRefused) {
	return Fail(Fault::kOpcode, pc, "instruction not allowed");
    }
    return Fail(Fault::kCode, pc, "instruction runs past the end of the code");
}

/* ------------------------------------------------------------------
 * Operands: every one of every instruction, jump targets aside.
 */
bool Verifier::CheckInstructionOperands(int pc, const InstructionRow &row)
{
    const unsigned char *at = bytes_ + pc;
    const unsigned numLiterals = static_cast<unsigned>(code_->numLitObjects);
    const unsigned numLocals = static_cast<unsigned>(numLocals_);
    for (int i = 0; i < row.numOperands; i++) {
	InstOperandType type = row.opTypes[i];
	int value = ReadOperand(at + row.operandAt[i], type);
	unsigned uvalue = static_cast<unsigned>(value);
	switch (type) {
	case OPERAND_LIT1: case OPERAND_LIT4:
	    if (uvalue >= numLiterals) {
		return Fail(Fault::kOperand, pc, "literal index %u out of range"
			" (%d literals)", uvalue, code_->numLitObjects);
	    }
	    break;
	case OPERAND_LVT1: case OPERAND_LVT4:
	    if (uvalue >= numLocals) {
		return Fail(Fault::kOperand, pc, "local slot %u out of range"
			" (%d locals)", uvalue, numLocals_);
	    }
	    if (row.facts & dremlin::kMakesLink) {
		LinkSlot(uvalue);
	    }
	    NoteLocalUse(uvalue);
	    break;
	case OPERAND_AUX4:
	    if (!CheckAuxOperand(pc, uvalue)) {
		return false;
	    }
	    break;
	case OPERAND_OFFSET1: case OPERAND_OFFSET4:
	    /* the jumps' offsets are targets (CheckTargets) */
	    if (at[0] == INST_START_CMD
		    && (value < 1 || long(pc) + value > size_)) {
		return Fail(Fault::kJump, pc, "command length %d out of range",
			value);
	    }
	    break;
	case OPERAND_SCLS1:
	    if (uvalue >= unsigned(kNumStringClasses)) {
		return Fail(Fault::kOperand, pc, "string class %u out of range",
			uvalue);
	    }
	    break;
	default:
	    break;
	}
    }
    return (row.minCount == 0 && !(row.facts & dremlin::kOwnOperandRules))
	    || CheckCounts(pc, at[0]);
}

bool Verifier::CheckCounts(int pc, int op)
{
    const InstructionRow &row = rows_[op];
    if (row.minCount > 0) {
	unsigned count = static_cast<unsigned>(Operand(pc, 0));
	if (count < row.minCount) {
	    return Fail(Fault::kOperand, pc, "word count %u below %d", count,
		    row.minCount);
	}
    }
    if (!(row.facts & dremlin::kOwnOperandRules)) {
	return true;
    }
    char why[160];
    if (!OperandsInEngineBounds(bytes_ + pc, why, sizeof(why))) {
	return Fail(Fault::kOperand, pc, "%s", why);
    }
    switch (op) {
    case INST_INVOKE_REPLACE:
	if (unsigned(Operand(pc, 1)) > unsigned(Operand(pc, 0))) {
	    return Fail(Fault::kOperand, pc, "replaces more words than it has");
	}
	break;
    case INST_BEGIN_CATCH4: {
	unsigned range = static_cast<unsigned>(Operand(pc, 0));
	if (range >= unsigned(code_->numExceptRanges)
		|| RangeType(code_->exceptArrayPtr[range]) != CATCH_EXCEPTION_RANGE) {
	    return Fail(Fault::kOperand, pc, "exception range %u is no catch range",
		    range);
	}
	break;
    }
    default:
	break;
    }
    return OperandsInForm(bytes_ + pc, why, sizeof(why))
	    || Fail(Fault::kOperand, pc, "%s", why);
}

const AuxDataType *Verifier::AuxTypeFor(int op)
{
    switch (dremlin::RowOf(static_cast<unsigned char>(op)).aux) {
    case dremlin::AuxKind::kForeach:
	return dremlin::newForeachInfoTypePtr;
    case dremlin::AuxKind::kJumptable:
	return dremlin::jumptableInfoTypePtr;
    case dremlin::AuxKind::kDictUpdate:
	return dremlin::dictUpdateInfoTypePtr;
    default:
	return nullptr;
    }
}

bool Verifier::CheckAuxOperand(int pc, unsigned index)
{
    int op = bytes_[pc];
    if (index >= unsigned(code_->numAuxDataItems)) {
	return Fail(Fault::kOperand, pc, "aux index %u out of range (%d items)",
		index, code_->numAuxDataItems);
    }
    const AuxData &aux = code_->auxDataArrayPtr[index];
    const AuxDataType *want = AuxTypeFor(op);
    if (want == nullptr || aux.type != want || aux.clientData == nullptr) {
	return Fail(Fault::kAux, pc, "aux item %u is not of type %s", index,
		want ? want->name : "?");
    }
    switch (work_.auxUsers.Take(index, op)) {
    case AuxUsers::Use::kTooMany:
	return Fail(Fault::kAux, pc, "aux item %u is named by more than %d %s"
		" (Tcl's compiler makes an item for its own instructions)",
		index, AuxUsers::Limit(op), rows_[op].name);
    case AuxUsers::Use::kAgain:
	return true;	/* its content: at its first user */
    case AuxUsers::Use::kFirst:
	break;
    }
    switch (op) {
    case INST_FOREACH_START:
	return CheckForeachInfo(pc, static_cast<ForeachInfo *>(aux.clientData));
    case INST_JUMP_TABLE:
	return true;	/* its targets: CheckTargets */
    default:
	return CheckDictUpdateInfo(pc,
		static_cast<DictUpdateInfo *>(aux.clientData));
    }
}

/* The targets of the instructions before the offset `before`, once
 * every instruction start is known; their operands have passed. */
bool Verifier::CheckTargets(int before)
{
    for (int pc : work_.jumps) {
	if (pc >= before) {
	    break;
	}
	/* (most are plain jumps, taken here without the dispatch) */
	if (!(decodings_[bytes_[pc]].kind == Decode::kPlainJump
		? CheckJump(pc) : CheckTargetsOf(pc))) {
	    return false;
	}
    }
    return true;
}

/* The target of a jump whose one operand is its offset. */
bool Verifier::CheckJump(int pc)
{
    long target = long(pc) + Operand(pc, 0);
    if (!IsInstruction(target)) {
	return Fail(Fault::kJump, pc, "jump target %ld is no instruction", target);
    }
    MarkEntry(target);
    return true;
}

/* The code offsets an instruction goes on at besides the next one. */
bool Verifier::CheckTargetsOf(int pc)
{
    switch (bytes_[pc]) {
    case INST_JUMP_TABLE:
	return CheckJumptable(pc, static_cast<JumptableInfo *>(
		code_->auxDataArrayPtr[Operand(pc, 0)].clientData));
    case INST_FOREACH_START:
	return CheckForeachJump(pc, ForeachInfoAt(pc));
    case INST_RETURN_CODE_BRANCH:
	for (int code = TCL_ERROR; code <= TCL_CONTINUE + 1; code++) {
	    if (!IsInstruction(long(pc) + 2 * code - 1)) {
		return Fail(Fault::kJump, pc, "branch for code %d is no instruction",
			code);
	    }
	    MarkEntry(long(pc) + 2 * code - 1);
	}
	return true;
    default:
	return CheckJump(pc);
    }
}

bool Verifier::CheckForeachInfo(int pc, const ForeachInfo *info)
{
    if (info->numLists < 1 || info->numLists > maxStackDepth_) {
	return Fail(Fault::kAux, pc, "foreach with %d value lists", info->numLists);
    }
    for (int i = 0; i < info->numLists; i++) {
	const ForeachVarList *list = info->varLists[i];
	if (list == nullptr || list->numVars < 1) {
	    return Fail(Fault::kAux, pc, "foreach list %d has no variables", i);
	}
	for (int j = 0; j < list->numVars; j++) {
	    if (unsigned(list->varIndexes[j]) >= unsigned(numLocals_)) {
		return Fail(Fault::kAux, pc, "foreach variable slot %d out of range",
			list->varIndexes[j]);
	    }
	    NoteLocalUse(list->varIndexes[j]);
	}
    }
    return true;
}

/* foreach_start pushes two items and jumps to its foreach_step at
 * 5 - loopCtTemp bytes ahead; the step jumps back by loopCtTemp to the
 * body, straight after foreach_start, and falls through into the
 * foreach_end that must follow it. */
bool Verifier::CheckForeachJump(int pc, const ForeachInfo *info)
{
    long step = StepOffset(pc, info);
    if (info->loopCtTemp >= 0 || !IsInstruction(step)
	    || bytes_[step] != INST_FOREACH_STEP
	    || !IsInstruction(step + 1) || bytes_[step + 1] != INST_FOREACH_END) {
	return Fail(Fault::kJump, pc, "foreach jump %d does not reach a"
		" foreach_step followed by foreach_end", info->loopCtTemp);
    }
    MarkEntry(step);
    MarkEntry(pc + 5);	/* the body, where the step jumps back */
    return true;
}

bool Verifier::CheckJumptable(int pc, JumptableInfo *info)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&info->hashTable, &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	long target = long(pc) + static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(h)));
	if (!IsInstruction(target)) {
	    return Fail(Fault::kJump, pc, "jump table target %ld is no instruction",
		    target);
	}
	MarkEntry(target);
    }
    return true;
}

bool Verifier::CheckDictUpdateInfo(int pc, const DictUpdateInfo *info)
{
    if (info->length < 0) {
	return Fail(Fault::kAux, pc, "negative dict update length");
    }
    for (int i = 0; i < info->length; i++) {
	if (unsigned(info->varIndices[i]) >= unsigned(numLocals_)) {
	    return Fail(Fault::kAux, pc, "dict update variable slot %d out of range",
		    info->varIndices[i]);
	}
	NoteLocalUse(info->varIndices[i]);
    }
    return true;
}


} // namespace
} // namespace verify
} // namespace mervane
