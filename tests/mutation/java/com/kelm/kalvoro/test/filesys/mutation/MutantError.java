package com.kelm.kalvoro.test.filesys.mutation;

/** A row that cannot be made or built: its text does not match exactly once, or the changed library does not build. */
public final class MutantError extends Exception {
    private static final long serialVersionUID = 1L;

    public MutantError(String message) {
        super(message);
    }
}
