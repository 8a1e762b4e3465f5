<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

require_once __DIR__ . '/admin.php';

use Quorix\Web\Broker\Envelope;

/** The periods a device's daily history can cover, in days. */
const HISTORY_PERIODS = [7, 30, 90, 366];

/** How many of a device's sessions its page lists. */
const SESSIONS_SHOWN = 50;

/** The drawing area of a chart, in the SVG's own units. */
const CHART_WIDTH = 720;
const CHART_HEIGHT = 200;
const CHART_TOP = 16;

function trafficRefusal(Envelope $envelope): string
{
    return $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error);
}

/** A quota in MB as bytes; null when there is none. */
function quotaBytes(mixed $mb): ?int
{
    return is_int($mb) && $mb > 0 ? $mb * 1000000 : null;
}

/**
 * A row of `quota devices` as the tables show it.
 *
 * @param array<string, mixed> $d
 * @return array<string, mixed>
 */
function usageRow(array $d): array
{
    $used = is_int($d['used_bytes'] ?? null) ? $d['used_bytes'] : 0;
    $accountUsed = is_int($d['account_used_bytes'] ?? null) ? $d['account_used_bytes'] : 0;
    $quota = quotaBytes($d['quota_mb'] ?? null);
    $accountQuota = quotaBytes($d['account_quota_mb'] ?? null);
    return [
        'name' => (string) ($d['name'] ?? ''),
        'account' => (string) ($d['account'] ?? ''),
        'state' => (string) ($d['state'] ?? ''),
        'disabled_by' => (string) ($d['disabled_by'] ?? ''),
        'reached' => (string) ($d['reached'] ?? ''),
        'used_bytes' => $used,
        'used' => bytes($used),
        'quota' => $quota === null ? 'none' : bytes($quota),
        'percent' => $quota === null ? null : percent($used, $quota),
        'account_used_bytes' => $accountUsed,
        'account_used' => bytes($accountUsed),
        'account_quota' => $accountQuota === null ? 'none' : bytes($accountQuota),
        'account_percent' => $accountQuota === null ? null : percent($accountUsed, $accountQuota),
    ];
}

/**
 * A device's traffic per day over the period, oldest first, days without
 * traffic as zero: the command lists only days that had some.
 *
 * @param list<array<string, mixed>> $rows
 * @return list<array{day: string, upload: int, download: int}>
 */
function dailySeries(array $rows, int $days, string $today): array
{
    $byDay = [];
    foreach ($rows as $row) {
        if (is_string($row['day'] ?? null)) {
            $byDay[$row['day']] = [
                'upload' => is_int($row['upload_bytes'] ?? null) ? $row['upload_bytes'] : 0,
                'download' => is_int($row['download_bytes'] ?? null) ? $row['download_bytes'] : 0,
            ];
        }
    }
    // The database's day may be ahead of the web server's.
    $last = max([$today, ...array_keys($byDay)]);
    $series = [];
    for ($i = $days - 1; $i >= 0; $i--) {
        $day = date('Y-m-d', (int) strtotime($last . ' -' . $i . ' days'));
        $series[] = ['day' => $day] + ($byDay[$day] ?? ['upload' => 0, 'download' => 0]);
    }
    return $series;
}

/**
 * Bars for an SVG chart: each entry stacked from its parts, bottom first,
 * scaled to the largest total. Only numbers and the labels' texts go to
 * the template, which draws them with presentation attributes.
 *
 * @param list<array{label: string, parts: list<int>}> $entries
 * @return array{width: int, height: int, top: int, bars: list<array<string, mixed>>, scale: string, empty: bool}
 */
function stackedBars(array $entries): array
{
    $max = 0;
    foreach ($entries as $e) {
        $max = max($max, array_sum($e['parts']));
    }
    $count = max(1, count($entries));
    $slot = CHART_WIDTH / $count;
    $width = max(1.0, $slot * 0.8);
    $bars = [];
    foreach ($entries as $i => $e) {
        $y = (float) CHART_HEIGHT;
        $parts = [];
        foreach ($e['parts'] as $value) {
            $h = $max > 0 ? $value / $max * (CHART_HEIGHT - CHART_TOP) : 0.0;
            $y -= $h;
            $parts[] = ['y' => round($y, 2), 'height' => round($h, 2)];
        }
        $bars[] = ['x' => round($i * $slot + ($slot - $width) / 2, 2), 'width' => round($width, 2),
            'parts' => $parts, 'label' => $e['label']];
    }
    return ['width' => CHART_WIDTH, 'height' => CHART_HEIGHT, 'top' => CHART_TOP, 'bars' => $bars,
        'scale' => bytes($max), 'empty' => $max === 0];
}

/**
 * @param list<array{day: string, upload: int, download: int}> $series
 * @return array<string, mixed>
 */
function dailyChart(array $series): array
{
    return stackedBars(array_map(static fn (array $d): array => [
        'label' => $d['day'] . ': ' . bytes($d['download']) . ' down, ' . bytes($d['upload']) . ' up',
        'parts' => [$d['download'], $d['upload']],
    ], $series)) + ['first' => $series[0]['day'] ?? '', 'last' => $series[count($series) - 1]['day'] ?? ''];
}

/**
 * A session of `history sessions` as the table shows it.
 *
 * @param array<string, mixed> $s
 * @return array{started: string, last_seen: string, duration: string, endpoint: string}
 */
function sessionRow(array $s): array
{
    return [
        'started' => wallClock($s['started_at'] ?? null),
        'last_seen' => wallClock($s['last_seen_at'] ?? null),
        'duration' => span(is_int($s['duration_seconds'] ?? null) ? $s['duration_seconds'] : 0),
        'endpoint' => (string) ($s['endpoint'] ?? ''),
    ];
}

/**
 * "2024-05-01T10:10:00Z" as "2024-05-01 10:10": the sessions carry the
 * server's wall-clock time, shown as it is rather than converted.
 */
function wallClock(mixed $text): string
{
    return is_string($text) && preg_match('/^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/', $text, $m) === 1 ? $m[1] . ' ' . $m[2] : '';
}
