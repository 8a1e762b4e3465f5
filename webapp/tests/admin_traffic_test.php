<?php

declare(strict_types=1);

// The traffic section as an administrator goes through it, against the real
// broker and database: the runner gave zoe's device "desk" traffic today
// (5 MB down, 2 MB up) and three days ago (1 MB up), 7 MB for zoe's month,
// and one session from an endpoint text holding markup.
//
//   php admin_traffic_test.php APP_DIR USERNAME PASSWORD

require_once __DIR__ . '/admin_visits.php';

[, $appDir, $username, $password] = $argv + array_fill(0, 4, '');
openPanel($appDir, '192.0.2.9');

checkSame('303 /login?ended=required', where(visit('GET', '/traffic')), 'the traffic without a session');
signIn($username, $password);

// The month of every device and account, in one table each.
$traffic = page('/traffic');
check(str_contains($traffic, 'id="nav-traffic" href="/traffic" aria-current="page"'), 'the navigation marks the section');
check(preg_match('/<tr id="account-zoe">.*?7 MB.*?<\/tr>/s', $traffic) === 1, 'zoe used 7 MB this month: ' . partOf($traffic, 'accounts'));
check(str_contains($traffic, '<a href="/traffic/device?name=desk">desk</a>'), 'desk links to its history');

// A device's week: a bar a day, the numbers beside the chart.
$desk = page('/traffic/device?name=desk&days=7');
preg_match('/<svg class="chart" id="daily-chart".*?<\/svg>/s', $desk, $m);
$chart = $m[0] ?? '';
checkSame(7, substr_count($chart, '<g>'), 'seven days in the chart');
checkSame(3, substr_count($chart, '<rect '), 'bars for the two days with traffic (today both ways, the other upload only)');
check(str_contains($chart, '<title>' . date('Y-m-d') . ': 5 MB down, 2 MB up</title>'), 'each bar says its numbers: ' . $chart);
check(preg_match('/<tr><td data-label="Day"><span>' . date('Y-m-d') . '<\/span><\/td><td data-label="Download"><span>5 MB<\/span><\/td><td data-label="Upload"><span>2 MB</', $desk) === 1, 'today in the table');
check(str_contains($desk, 'id="total-download">5 MB<') && str_contains($desk, 'id="total-upload">3 MB<'), 'the week\'s totals');
check(!str_contains($desk, 'style='), 'no inline style (the CSP would drop it)');
check(str_contains($desk, '&lt;b&gt;198.51.100.4&lt;/b&gt;:51820') && !str_contains($desk, '<b>198'), 'the session\'s endpoint is escaped');
check(str_contains(partOf($desk, 'session-list'), '1 hour'), 'and its length is shown');
check(str_contains(page('/traffic/device?name=desk&days=5'), '<option value="30" selected>'), 'a period not offered falls back to 30 days');

$missing = visit('GET', '/traffic/device?name=' . urlencode('--limit=0'));
checkSame(404, $missing->status, 'a device that does not exist');
check(partOf(shown($missing), 'traffic-error') !== '', 'says so: ' . partOf(shown($missing), 'traffic-error'));

// An account's month, device by device.
$zoe = page('/traffic/account?name=zoe');
check(str_contains($zoe, 'id="account-used">7 MB<'), 'the account\'s month');
preg_match('/<svg class="chart" id="device-chart".*?<\/svg>/s', $zoe, $m);
checkSame(1, substr_count($m[0] ?? '', '<g>'), 'one bar per device');
checkSame(404, visit('GET', '/traffic/account?name=nobody')->status, 'an account without devices');

finish();
