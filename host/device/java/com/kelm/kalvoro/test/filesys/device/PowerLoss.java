package com.kelm.kalvoro.test.filesys.device;

import java.util.List;

/**
 * What a power loss at a boot's end did, in the device's own terms: the
 * forgetful storage's cut (the bytes and files it dropped, the names that
 * vanished or, strict-names, came back) or a machine's reset (its file system and the seconds from the
 * machine's start to the reset). Fields a device does not know are null.
 */
public record PowerLoss(String reset, Long droppedBytes, Long droppedFiles, Long vanishedNames, Long restoredNames,
        List<DroppedFile> dropped, String resetSeconds) {
    /** One file whose volatile bytes the cut dropped, by the path it was last opened under (from the storage's root). */
    public record DroppedFile(String path, long bytes) {}

    /** True when the cut dropped volatile bytes of the file at {@code path} (from the storage's root, "/Kalvoro/..."). */
    public boolean dropped(String path) {
        return dropped != null && dropped.stream().anyMatch(file -> file.path().equals(path));
    }

    /** The loss as the report's power cut lines show it, after the moment: "dropped-bytes=N ..." or "reset=... seconds=S". */
    public String describe() {
        if (droppedBytes != null) {
            return "dropped-bytes=" + droppedBytes + " dropped-files=" + droppedFiles + " vanished-names=" + vanishedNames
                    + (restoredNames != null && restoredNames > 0 ? " restored-names=" + restoredNames : "");
        }
        return "reset=" + reset + " seconds=" + (resetSeconds == null ? "-" : resetSeconds);
    }
}
