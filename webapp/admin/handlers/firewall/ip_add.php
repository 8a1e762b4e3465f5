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

// A permanent allow or deny rule. The command refuses a deny rule covering
// the visitor's own address; that refusal shows next to the form, with
// what was typed kept.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['ip' => trim($request->field('ip')), 'action' => $request->field('action'), 'note' => trim($request->field('note'))];
    $envelope = command($app, $request, $operator, ['firewall', 'ipAdd', '--ip=' . $typed['ip'],
        '--action=' . $typed['action'], '--note=' . $typed['note'], '--currentIp=' . $request->clientIp]);
    return firewallDone($envelope, $typed['ip'] . ($typed['action'] === 'deny' ? ' denied.' : ' allowed.'), 'ips',
        static fn (string $error, int $status): Page => firewallPage($app, $request, $operator,
            ['form' => 'ip-add', 'error' => $error, 'typed' => $typed], $status));
});
