# The full-size viewer's folders, from the window down: a folder uses only
# those after it (the layers check). The browser reads the list too, for the
# texts the viewer's code hands to localise_in_code.
set(VIEWER_PARTS window bw loading filters picture common)
