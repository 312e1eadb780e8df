package com.kelm.kalvoro.test.filesys.device;

import com.kelm.kalvoro.test.filesys.host.LogcatRecord;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.DateTimeException;
import java.time.LocalDateTime;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.time.format.DateTimeParseException;
import java.time.zone.ZoneOffsetTransition;
import java.time.zone.ZoneRules;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * When a logcat record was written, on the calendar clock that the library's
 * time() reads: the record's own local date and time (microseconds) turned
 * into microseconds since the epoch with the UTC offset of the zone the boot
 * ran in.
 *
 * A record holds no offset, so every offset that the zones in question allow
 * for that local time is taken: both around a change to or from summer time
 * (a local hour that comes twice, or one that a boot cannot have logged
 * because the clock skipped it), and the offsets of more than one zone where
 * the boots may have run in another one than this JVM. The host's boots
 * inherit this JVM's environment (its TZ, else /etc/localtime); the virtual
 * machine's guest runs the host's root without TZ, so /etc/localtime.
 */
public final class RecordTime {
    private RecordTime() {}

    /** The zones of the host's boots: this JVM's own, and the one /etc/localtime names when it is another. */
    public static List<ZoneId> hostZones() {
        Set<ZoneId> zones = new LinkedHashSet<>();
        zones.add(ZoneId.systemDefault());
        ZoneId local = localtimeZone(Paths.get("/etc/localtime"));
        if (local != null) zones.add(local);
        return List.copyOf(zones);
    }

    /** The zone that a link /etc/localtime -> .../zoneinfo/AREA/CITY names, or null. */
    static ZoneId localtimeZone(Path link) {
        try {
            String target = Files.readSymbolicLink(link).toString();
            int at = target.indexOf("zoneinfo/");
            return at < 0 ? null : ZoneId.of(target.substring(at + "zoneinfo/".length()));
        } catch (IOException | UnsupportedOperationException | DateTimeException e) {
            return null;
        }
    }

    /**
     * The record's time in microseconds since the epoch, once for each
     * distinct offset that {@code zones} allow for its local time; empty when
     * the record's date and time cannot be read.
     */
    public static long[] epochMicros(LogcatRecord record, List<ZoneId> zones) {
        LocalDateTime local;
        try {
            local = LocalDateTime.parse(record.date + "T" + record.time);
        } catch (DateTimeParseException e) {
            return new long[0];
        }
        Set<ZoneOffset> offsets = new LinkedHashSet<>();
        for (ZoneId zone : zones) {
            ZoneRules rules = zone.getRules();
            List<ZoneOffset> valid = rules.getValidOffsets(local);
            if (!valid.isEmpty()) {
                offsets.addAll(valid);
            } else {
                ZoneOffsetTransition gap = rules.getTransition(local);
                if (gap != null) {
                    offsets.add(gap.getOffsetBefore());
                    offsets.add(gap.getOffsetAfter());
                }
            }
        }
        List<Long> micros = new ArrayList<>();
        for (ZoneOffset offset : offsets) {
            micros.add(local.toEpochSecond(offset) * 1_000_000L + local.getNano() / 1000);
        }
        return micros.stream().mapToLong(Long::longValue).toArray();
    }
}
