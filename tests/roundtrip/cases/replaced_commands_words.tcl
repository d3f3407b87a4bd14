# Commands replaced by scripts that are no braced words: a namespace body
# in quotes or with backslash sequences is read for the commands it
# replaces as a braced one is, so the rest of the file calls the file's
# own command, as from source. (Kept apart from replaced_commands.tcl,
# whose pattern import makes every command a call.)

namespace eval quoted "proc ::lappend args {return own-lappend}"
puts [lappend q 1]
namespace eval escaped proc\ ::llength\ args\ {return\ own-llength}
puts [llength {b a}]
proc usesBoth {} { list [lappend x 1] [llength {a b c}] }
puts [usesBoth]

