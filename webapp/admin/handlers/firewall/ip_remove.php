<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/firewall.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\firewallRefusal;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;

// Removing a rule, after the confirmation page.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['firewall', 'ipRemove', '--id=' . $request->field('id')]);
    flash($envelope->success, $envelope->success ? 'The rule was removed.' : firewallRefusal($envelope));
    return Page::redirect('/firewall#ips');
});
