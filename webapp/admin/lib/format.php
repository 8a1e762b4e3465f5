<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

/** "just now", "5 minutes ago", "3 days ago". */
function ago(int $then, int $now): string
{
    $seconds = $now - $then;
    if ($seconds < 10) {
        return 'just now';
    }
    return span($seconds) . ' ago';
}

/** A length of time in its largest unit: "3 days", "1 hour", "42 seconds". */
function span(int $seconds): string
{
    foreach ([[86400, 'day'], [3600, 'hour'], [60, 'minute'], [1, 'second']] as [$size, $unit]) {
        if ($seconds >= $size) {
            $n = intdiv($seconds, $size);
            return $n . ' ' . $unit . ($n === 1 ? '' : 's');
        }
    }
    return '0 seconds';
}

/** An uptime in days and hours: "12 days 4 hours", "3 hours 20 minutes". */
function uptime(int $seconds): string
{
    $days = intdiv($seconds, 86400);
    $hours = intdiv($seconds % 86400, 3600);
    $minutes = intdiv($seconds % 3600, 60);
    $plural = static fn (int $n, string $unit): string => $n . ' ' . $unit . ($n === 1 ? '' : 's');
    if ($days > 0) {
        return $plural($days, 'day') . ' ' . $plural($hours, 'hour');
    }
    return $hours > 0 ? $plural($hours, 'hour') . ' ' . $plural($minutes, 'minute') : $plural($minutes, 'minute');
}

/** Bytes in decimal units, the ones the quotas are counted in (1 MB = 1,000,000 bytes). */
function bytes(int $count): string
{
    if ($count < 1000) {
        return max(0, $count) . ' B';
    }
    $value = (float) $count;
    foreach (['kB', 'MB', 'GB', 'TB', 'PB'] as $unit) {
        $value /= 1000;
        if ($value < 1000 || $unit === 'PB') {
            return rtrim(rtrim(number_format($value, $value < 10 ? 2 : 1, '.', ''), '0'), '.') . ' ' . $unit;
        }
    }
    return $count . ' B';
}

/** A share of a whole as a whole percentage; 0 when the whole is unknown. */
function percent(int $part, int $whole): int
{
    return $whole > 0 ? (int) round($part * 100 / $whole) : 0;
}

/** A time the commands print (RFC 3339 or the server's local time), as seconds; 0 when unreadable. */
function timeOf(mixed $text): int
{
    if (!is_string($text) || $text === '') {
        return 0;
    }
    $seconds = strtotime($text);
    return $seconds === false ? 0 : $seconds;
}

/** "login_new_country" → "Login new country". */
function typeName(string $type): string
{
    return ucfirst(str_replace('_', ' ', $type));
}

/** The English name of a login's country, its code when the names are unknown. */
function countryOf(array $login): string
{
    $names = $login['country_name'] ?? null;
    $code = is_string($login['country_code'] ?? null) ? $login['country_code'] : '';
    if (is_array($names) && is_string($names['en'] ?? null) && $names['en'] !== '') {
        return $names['en'] . ($code === '' ? '' : ' (' . $code . ')');
    }
    return $code === '' ? 'unknown' : $code;
}
