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

// Opening or closing a known port. The visitor's own address goes with it:
// the command refuses to close ssh or admin unless that address is on the
// allow list, so nobody cuts off the connection they are using.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $enabled = $request->field('enabled') === 'true';
    $envelope = command($app, $request, $operator, ['firewall', 'portSet', '--name=' . $name,
        '--enabled=' . ($enabled ? 'true' : 'false'), '--currentIp=' . $request->clientIp]);
    return firewallDone($envelope, 'Port ' . $name . ($enabled ? ' opened.' : ' closed.'), 'ports',
        static fn (string $error, int $status): Page => firewallPage($app, $request, $operator,
            ['form' => 'port-' . $name, 'error' => $error], $status));
});
