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

// A ban by hand. The command refuses one that covers the visitor's own
// address.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['ip' => trim($request->field('ip')), 'jail' => $request->field('jail')];
    $envelope = command($app, $request, $operator, ['ipban', 'ban', '--ip=' . $typed['ip'], '--jail=' . $typed['jail'],
        '--currentIp=' . $request->clientIp]);
    return firewallDone($envelope, $typed['ip'] . ' banned in ' . $typed['jail'] . '.', 'bans',
        static fn (string $error, int $status): Page => firewallPage($app, $request, $operator,
            ['form' => 'ban', 'error' => $error, 'typed' => $typed], $status));
});
