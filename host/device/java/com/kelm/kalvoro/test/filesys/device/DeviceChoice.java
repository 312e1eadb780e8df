package com.kelm.kalvoro.test.filesys.device;

import java.util.ArrayList;
import java.util.List;

/**
 * The storage that a sync-reboot series runs on, by its name on command lines
 * (--device NAME): the plain storage of the sandbox (a tmpfs or a folder, whose
 * page cache keeps every byte across a boot's end), or the forgetful storage
 * in one of its modes, whose power is cut between two boots. Another kind of
 * device adds a {@link Kind} and its names here.
 */
public final class DeviceChoice {
    /** How the device's boots meet the storage. */
    public enum Kind {
        /** The sandbox's /sdcard as it is: nothing is lost between two boots. */
        PLAIN,
        /** The forgetful storage: a power cut and a remount between two boots, then the deep check. */
        FORGETFUL
    }

    /** The name of the plain storage, the default device. */
    public static final String PLAIN_NAME = "plain";

    public final String name;
    public final Kind kind;
    /** The forgetful storage's mode, or null for another kind. */
    public final ForgetfulStorage.Mode mode;

    private DeviceChoice(String name, Kind kind, ForgetfulStorage.Mode mode) {
        this.name = name;
        this.kind = kind;
        this.mode = mode;
    }

    /** The plain storage. */
    public static DeviceChoice plain() {
        return new DeviceChoice(PLAIN_NAME, Kind.PLAIN, null);
    }

    /** Every name that {@link #parse} takes, in the order the help lists them. */
    public static List<String> names() {
        List<String> names = new ArrayList<>(List.of(PLAIN_NAME));
        for (ForgetfulStorage.Mode mode : ForgetfulStorage.Mode.values()) names.add(mode.text);
        return names;
    }

    /** The device named {@code name}, or IllegalArgumentException naming the choices. */
    public static DeviceChoice parse(String name) {
        if (name.equals(PLAIN_NAME)) return plain();
        for (ForgetfulStorage.Mode mode : ForgetfulStorage.Mode.values()) {
            if (mode.text.equals(name)) return new DeviceChoice(name, Kind.FORGETFUL, mode);
        }
        throw new IllegalArgumentException("--device takes " + String.join(", ", names()) + " (got '" + name + "')");
    }

    /** True when the power of the device's storage is cut between two boots and the round's files deep-checked. */
    public boolean cutsPower() {
        return kind == Kind.FORGETFUL;
    }

    @Override
    public String toString() {
        return name;
    }
}
