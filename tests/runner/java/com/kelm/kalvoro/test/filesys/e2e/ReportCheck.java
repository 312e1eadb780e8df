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
 * library drew, as the page lists them under each chart) and a screenshot,
 * which must show the charts' colours.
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

        Bar(String chart, String series, String category, double value, String status, String fill) {
            this.chart = chart;
            this.series = series;
            this.category = category;
            this.value = value;
            this.status = status;
            this.fill = fill;
        }

        @Override
        public String toString() {
            return chart + ": " + series + "/" + category + "=" + value + " " + status + " " + fill;
        }
    }

    private static final Pattern CANVAS = Pattern.compile("<canvas [^>]*data-chart=");
    private static final Pattern DRAWN = Pattern.compile("<ul class=\"drawn\"");
    private static final Pattern BAR = Pattern.compile("<li data-chart=\"([^\"]*)\" data-series=\"([^\"]*)\""
            + " data-category=\"([^\"]*)\" data-value=\"([^\"]*)\" data-status=\"([^\"]*)\" data-fill=\"([^\"]*)\"");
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

    /** The bars that the page lists as drawn, with their chart's title. */
    static List<Bar> bars(String dom) {
        List<Bar> bars = new ArrayList<>();
        Matcher bar = BAR.matcher(dom);
        while (bar.find()) {
            bars.add(new Bar(unescape(bar.group(1)), unescape(bar.group(2)), unescape(bar.group(3)),
                    Double.parseDouble(bar.group(4)), bar.group(5), bar.group(6)));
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
