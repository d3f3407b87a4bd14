# Commands replaced by "proc" whose words are separated by a form feed
# or a vertical tab, which separate words as spaces do: the rest of the
# file calls the file's own commands, as from source.

proclrange args {return own-lrange}
puts [lrange {a b} 0 0]
proclreverse args {return own-lreverse}
puts [lreverse {a b}]
proc usesThem {} {
    list [lrange {x y} 1 1] [lreverse {c d}]
}
puts [usesThem]
