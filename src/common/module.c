/* A loadable module needs one source of its own; all code comes from the
 * package's static library, linked whole. */
