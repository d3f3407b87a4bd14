# A command replaced through "proc" spelt with octal escapes that make no
# letter: "\072\072proc" is "::proc", so the rest of the file calls the
# file's own llength and lindex, as from source.

\072\072proc ::llength args {return own-llength}
puts [llength {b a}]
"\072\072proc" ::lindex args {return own-lindex}
puts [lindex {a b} 1]
proc usesThem {} {
    list [llength {d c}] [lindex {x y} 0]
}
puts [usesThem]
