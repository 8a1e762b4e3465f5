<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;

// Pausing a destination or sending to it again.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $enable = $request->field('state') === 'enable';
    $envelope = command($app, $request, $operator, ['webhook', $enable ? 'enable' : 'disable', '--id=' . $request->field('id')]);
    $name = (string) ($envelope->first('webhook')['name'] ?? '');
    flash($envelope->success, $envelope->success
        ? 'Webhook ' . $name . ($enable ? ' receives events again.' : ' paused: no event is sent to it.')
        : eventsRefusal($envelope));
    return Page::redirect('/events#webhooks');
});
