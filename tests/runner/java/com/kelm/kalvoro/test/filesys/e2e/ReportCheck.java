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
 * Opens a report page in headless Chromium, as a reader's browser would,
 * with every network request failing (a proxy that does not exist): the
 * page's DOM after loading (every chart drawn, and the bars that the charting
 * library drew, as the page lists them under each chart) and screenshots at
 * a desktop width of 1400 px and a narrow one of 480 px: the wide one must
 * show the charts' colours, and at both widths nothing may reach into the
 * page's right margin (a table or chart wider than the page runs off it).
 */
final class ReportCheck {
    /** One bar of a chart, as the rendered page holds it. */
    static final class Bar {
        final String chart;
        final String series;
        final String category;
        final double value;
        /** ok, or what the run was: cut, failed, not-run, or a boot's result. */
        final String status;
        final String fill;
        /** The range that the bar's whisker shows, or null. */
        final Double low;
        final Double high;

        Bar(String chart, String series, String category, double value, String status, String fill, Double low,
                Double high) {
            this.chart = chart;
            this.series = series;
            this.category = category;
            this.value = value;
            this.status = status;
            this.fill = fill;
            this.low = low;
            this.high = high;
        }

        @Override
        public String toString() {
            return chart + ": " + series + "/" + category + "=" + value + " " + status + " " + fill
                    + (low == null ? "" : " [" + low + ", " + high + "]");
        }
    }

    private static final Pattern CANVAS = Pattern.compile("<canvas [^>]*data-chart=");
    private static final Pattern DRAWN = Pattern.compile("<ul class=\"drawn\"");
    private static final Pattern BAR = Pattern.compile("<li data-chart=\"([^\"]*)\" data-series=\"([^\"]*)\""
            + " data-category=\"([^\"]*)\" data-value=\"([^\"]*)\" data-status=\"([^\"]*)\" data-fill=\"([^\"]*)\""
            + "(?: data-low=\"([^\"]*)\" data-high=\"([^\"]*)\")?");
    private static final Pattern SPEC = Pattern.compile("<canvas [^>]*data-chart=\"([^\"]*)\"");
    /** The page's background, which its right margin must show at every width. */
    static final int BACKGROUND = 0xfafafa;
    /** The screenshots' widths: a desktop's and a narrow window's. */
    static final int WIDE = 1400;
    static final int NARROW = 480;
    /** The band at the right edge of a screenshot that must be the page's margin (the body's margin is 24 px). */
    private static final int MARGIN = 16;
    private static final Pattern NETWORK = Pattern.compile("(src|href)=\"(https?:)?//|<script[^>]* src=|<link[^>]* href=");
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
        String source = new String(Files.readAllBytes(page), StandardCharsets.UTF_8);
        Checks.check(!NETWORK.matcher(source).find(), label + ": the page loads nothing (no script, style or image by"
                + " address)");
        int status = chromium(work, label + "-dom", dom, "--dump-dom", page.toUri().toString());
        Checks.equal(0, status, label + ": chromium --dump-dom exit status");
        String text = Files.exists(dom) ? new String(Files.readAllBytes(dom), StandardCharsets.UTF_8) : "";
        long charts = CANVAS.matcher(text).results().count();
        Checks.check(charts > 0, label + ": the loaded page has its charts");
        Checks.equal(charts, DRAWN.matcher(text).results().count(), label + ": the charting library drew every chart");
        if (screenshot(page, work, label, WIDE, 2400)) {
            int coloured = countColour(png, Integer.parseInt(colour.substring(1), 16));
            Checks.check(coloured >= minColoured, label + ": the screenshot shows the bars in " + colour + " ("
                    + coloured + " pixels, at least " + minColoured + " expected)");
        }
        screenshot(page, work, label + "-narrow", NARROW, 3200);
        return bars(text);
    }

    /**
     * A screenshot of {@code page} at {@code width} (label.png), without
     * scrollbars; its right margin must be the page's background from top to
     * bottom. False when none was written.
     */
    private static boolean screenshot(Path page, Path work, String label, int width, int height) throws Exception {
        Path png = work.resolve(label + ".png");
        // The virtual time lets the charts' resize to the window's width run before the picture is
        // taken, however slow the machine is.
        int status = chromium(work, label + "-png", null, "--window-size=" + width + "," + height, "--hide-scrollbars",
                "--virtual-time-budget=5000", "--screenshot=" + png, page.toUri().toString());
        Checks.equal(0, status, label + ": chromium --screenshot exit status");
        if (!Checks.check(Files.exists(png), label + ": a screenshot was written")) return false;
        BufferedImage image = ImageIO.read(png.toFile());
        int intruding = 0;
        int firstRow = -1;
        for (int y = 0; image != null && y < image.getHeight(); y++) {
            for (int x = image.getWidth() - MARGIN; x < image.getWidth(); x++) {
                if ((image.getRGB(x, y) & 0xffffff) != BACKGROUND) {
                    intruding++;
                    if (firstRow < 0) firstRow = y;
                }
            }
        }
        Checks.check(image != null && intruding == 0, label + ": at " + width + " px nothing reaches the right margin ("
                + intruding + " pixels there from row " + firstRow + ")");
        return true;
    }

    /**
     * The verdict banner in the wide screenshot of {@code label}: its plain
     * background ({@code colour}, under white text) fills at least
     * {@code minPixels}, and no bar colour of a chart's legend shows in the
     * page's head (the rows above the facts).
     */
    static void verdictBanner(Path work, String label, String colour, int minPixels) throws IOException {
        BufferedImage image = ImageIO.read(work.resolve(label + ".png").toFile());
        if (!Checks.check(image != null, label + ": the screenshot for the banner")) return;
        int background = Integer.parseInt(colour.substring(1), 16);
        int banner = 0;
        int white = 0;
        int stripes = 0;
        for (int y = 0; y < Math.min(110, image.getHeight()); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                int rgb = image.getRGB(x, y) & 0xffffff;
                banner += rgb == background ? 1 : 0;
                white += rgb == 0xffffff ? 1 : 0;
                stripes += rgb == 0x4e79a7 ? 1 : 0;
            }
        }
        Checks.check(banner >= minPixels && white > 200 && stripes == 0, label + ": the verdict on a plain " + colour
                + " with white text (" + banner + " pixels of it, " + white + " white, " + stripes + " of a chart's blue)");
    }

    /** The data of every chart of the loaded page (its data-chart attribute), in the page's order. */
    static List<com.fasterxml.jackson.databind.JsonNode> specs(String dom) throws IOException {
        List<com.fasterxml.jackson.databind.JsonNode> specs = new ArrayList<>();
        Matcher spec = SPEC.matcher(dom);
        com.fasterxml.jackson.databind.ObjectMapper mapper = new com.fasterxml.jackson.databind.ObjectMapper();
        while (spec.find()) specs.add(mapper.readTree(unescape(spec.group(1))));
        return specs;
    }

    /** The bars that the page lists as drawn, with their chart's title. */
    static List<Bar> bars(String dom) {
        List<Bar> bars = new ArrayList<>();
        Matcher bar = BAR.matcher(dom);
        while (bar.find()) {
            bars.add(new Bar(unescape(bar.group(1)), unescape(bar.group(2)), unescape(bar.group(3)),
                    Double.parseDouble(bar.group(4)), bar.group(5), bar.group(6),
                    bar.group(7) == null ? null : Double.valueOf(bar.group(7)),
                    bar.group(8) == null ? null : Double.valueOf(bar.group(8))));
        }
        return bars;
    }

    private static String unescape(String attribute) {
        return attribute.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    }

    /** The bars of the chart {@code chart}. */
    static List<Bar> of(List<Bar> bars, String chart) {
        List<Bar> found = new ArrayList<>();
        for (Bar bar : bars) {
            if (bar.chart.equals(chart)) found.add(bar);
        }
        return found;
    }

    /** The bar of {@code series} and {@code category}, or null. */
    static Bar bar(List<Bar> bars, String series, String category) {
        for (Bar bar : bars) {
            if (bar.series.equals(series) && bar.category.equals(category)) return bar;
        }
        return null;
    }

    /** The value of the bar of {@code series} and {@code category}, or null. */
    static Double value(List<Bar> bars, String series, String category) {
        Bar bar = bar(bars, series, category);
        return bar == null ? null : bar.value;
    }

    private static int chromium(Path work, String label, Path stdout, String... args)
            throws IOException, InterruptedException {
        Path profile = work.resolve("chromium-profile-" + label);
        FileTree.delete(profile);
        // Port 9 of the loopback has no proxy: a request of the page for anything by network fails.
        List<String> command = new ArrayList<>(List.of("chromium", "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>", "--user-data-dir=" + profile));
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
