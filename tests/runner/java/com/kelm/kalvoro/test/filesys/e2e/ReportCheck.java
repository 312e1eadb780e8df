package com.kelm.kalvoro.test.filesys.e2e;

import com.kelm.kalvoro.test.filesys.host.FileTree;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * Opens a report page in headless Chromium, as a reader's browser would:
 * the page's DOM after loading (its charts' bars, read from the SVG) and a
 * screenshot, which must show the charts' colours.
 */
final class ReportCheck {
    /** One bar of a chart, as the rendered page holds it. */
    static final class Bar {
        final String chart;
        final String series;
        final String category;
        final double value;
        final String fill;

        Bar(String chart, String series, String category, double value, String fill) {
            this.chart = chart;
            this.series = series;
            this.category = category;
            this.value = value;
            this.fill = fill;
        }

        @Override
        public String toString() {
            return chart + ": " + series + "/" + category + "=" + value + " " + fill;
        }
    }

    private static final Pattern CHART = Pattern.compile("<svg[^>]*aria-label=\"([^\"]*)\"");
    private static final Pattern BAR = Pattern.compile("<rect class=\"bar\" data-series=\"([^\"]*)\" data-category=\"([^\"]*)\""
            + " data-value=\"([^\"]*)\"[^>]* fill=\"([^\"]*)\"");
    private static final long CHROMIUM_SECONDS = 120;

    private ReportCheck() {}

    /**
     * Renders {@code page}: returns the bars of every chart of the loaded DOM,
     * and checks that the screenshot shows at least {@code minColoured}
     * pixels of {@code colour} (a bar colour, "#rrggbb").
     */
    static List<Bar> render(Path page, Path work, String label, String colour, int minColoured) throws Exception {
        Path dom = work.resolve(label + ".dom.html");
        Path png = work.resolve(label + ".png");
        int status = chromium(work, label + "-dom", dom, "--dump-dom", page.toUri().toString());
        Checks.equal(0, status, label + ": chromium --dump-dom exit status");
        String text = Files.exists(dom) ? new String(Files.readAllBytes(dom), StandardCharsets.UTF_8) : "";
        Checks.check(text.contains("</svg>"), label + ": the loaded page has its SVG charts");
        status = chromium(work, label + "-png", null, "--window-size=1280,2400", "--screenshot=" + png,
                page.toUri().toString());
        Checks.equal(0, status, label + ": chromium --screenshot exit status");
        if (Checks.check(Files.exists(png), label + ": a screenshot was written")) {
            int coloured = countColour(png, Integer.parseInt(colour.substring(1), 16));
            Checks.check(coloured >= minColoured, label + ": the screenshot shows the bars in " + colour + " ("
                    + coloured + " pixels, at least " + minColoured + " expected)");
        }
        return bars(text);
    }

    static List<Bar> bars(String dom) {
        List<Bar> bars = new ArrayList<>();
        String[] charts = dom.split("(?=<svg)");
        for (String chart : charts) {
            Matcher name = CHART.matcher(chart);
            if (!name.lookingAt()) continue;
            Matcher bar = BAR.matcher(chart);
            while (bar.find()) {
                bars.add(new Bar(name.group(1), bar.group(1), bar.group(2), Double.parseDouble(bar.group(3)),
                        bar.group(4)));
            }
        }
        return bars;
    }

    /** The bars of the chart {@code chart}. */
    static List<Bar> of(List<Bar> bars, String chart) {
        List<Bar> found = new ArrayList<>();
        for (Bar bar : bars) {
            if (bar.chart.equals(chart)) found.add(bar);
        }
        return found;
    }

    /** The value of the bar of {@code series} and {@code category}, or null. */
    static Double value(List<Bar> bars, String series, String category) {
        for (Bar bar : bars) {
            if (bar.series.equals(series) && bar.category.equals(category)) return bar.value;
        }
        return null;
    }

    private static int chromium(Path work, String label, Path stdout, String... args)
            throws IOException, InterruptedException {
        Path profile = work.resolve("chromium-profile-" + label);
        FileTree.delete(profile);
        List<String> command = new ArrayList<>(List.of("chromium", "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile));
        if ("root".equals(System.getProperty("user.name"))) command.add("--no-sandbox");
        command.addAll(List.of(args));
        Path log = work.resolve(label + ".chromium.log");
        ProcessBuilder builder = new ProcessBuilder(command).redirectError(log.toFile())
                .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        builder.redirectOutput(stdout != null ? stdout.toFile() : log.resolveSibling(label + ".chromium.out").toFile());
        Process process = builder.start();
        if (!process.waitFor(CHROMIUM_SECONDS, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            Checks.check(false, label + ": chromium did not end within " + CHROMIUM_SECONDS + " s");
            return -1;
        }
        return process.exitValue();
    }

    private static int countColour(Path png, int rgb) throws IOException {
        BufferedImage image = ImageIO.read(png.toFile());
        if (image == null) return 0;
        int count = 0;
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                if ((image.getRGB(x, y) & 0xffffff) == rgb) count++;
            }
        }
        return count;
    }
}
