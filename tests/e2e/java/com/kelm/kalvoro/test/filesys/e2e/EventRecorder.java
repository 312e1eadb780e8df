package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.FileSysEvent;
import com.kelm.kalvoro.test.filesys.FileSysListener;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/** Records every event, then hands it to an optional action of the case (which may throw into the library). */
final class EventRecorder implements FileSysListener {
    private final List<FileSysEvent> events = new ArrayList<>();
    private final Consumer<FileSysEvent> action;

    EventRecorder() {
        this(event -> {});
    }

    EventRecorder(Consumer<FileSysEvent> action) {
        this.action = action;
    }

    @Override
    public void onEvent(FileSysEvent event) {
        synchronized (events) {
            events.add(event);
        }
        action.accept(event);
    }

    List<FileSysEvent> all() {
        synchronized (events) {
            return new ArrayList<>(events);
        }
    }

    static FileSysEvent api(int passIndex, int failures) {
        return new FileSysEvent(FileSysEvent.Test.API, FileSysEvent.Callback.API, ApiLog.TEST_THREAD, passIndex, failures);
    }

    static FileSysEvent apiState(int state) {
        return new FileSysEvent(FileSysEvent.Test.API, FileSysEvent.Callback.STATE, ApiLog.TEST_THREAD, state);
    }
}
