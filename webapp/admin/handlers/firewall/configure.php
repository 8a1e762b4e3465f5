<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/firewall.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\firewallDone;
use function Quorix\Web\Admin\firewallPage;
use function Quorix\Web\Admin\operatorPage;

// A jail's thresholds: only the fields filled in are changed (an empty one
// keeps its value); "reset" goes back to the installer's values.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $jail = $request->field('jail');
    $args = ['ipban', 'configure', '--jail=' . $jail];
    $typed = [];
    if ($request->field('reset') === '1') {
        $args[] = '--reset';
    } else {
        foreach (['maxretry', 'findtime', 'bantime'] as $setting) {
            $typed[$setting] = trim($request->field($setting));
            if ($typed[$setting] !== '') {
                $args[] = '--' . $setting . '=' . $typed[$setting];
            }
        }
    }
    $envelope = command($app, $request, $operator, $args);
    return firewallDone($envelope, 'The thresholds of ' . $jail . ' were applied.', 'thresholds',
        static fn (string $error, int $status): Page => firewallPage($app, $request, $operator,
            ['form' => 'jail-' . $jail, 'error' => $error, 'typed' => $typed], $status));
});
