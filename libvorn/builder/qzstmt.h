// The statements of proc bodies that begin with a keyword: if/else, while, switch, prob,
// do...while, for, spawn and rand. ParseDefinition hands a line to them by its first word;
// every other statement is an ordinary line. Each adds its keyword node (the parenthesised
// arguments below it) to the current node, then its body as the next sibling: a nameless node
// holding the block or the one statement on the head's line (else and do hold their bodies).
#pragma once

// Each starts at the keyword token and answers 0, or 1 to stop the parse.
int ParseConditionStatement();  // while, switch, prob
int ParseSpawnStatement();      // spawn, rand; the arguments are optional
int ParseIfStatement();
int ParseElseClause();
int ParseDoWhile();
int ParseForStatement();
// One statement on the same line as its head, in a new nameless body node.
int ParseSubStatement();
