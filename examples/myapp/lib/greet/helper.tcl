proc greet::shout {text} {
    string toupper $text
}
